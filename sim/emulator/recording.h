// A wire recording read back: its lines in order, each with its line number in the file
// (the format: src/os/record/wire_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"

namespace qv::emu {

enum class LineKind { Bytes, Silence, LineError, ReadFailed };

struct RecordedLine {
    int number = 0;  // in the file, counted from 1
    bool host = false;
    std::uint64_t us = 0;
    std::uint32_t rate = 0;  // baud on a serial line, 0 for a USB packet
    LineKind kind = LineKind::Bytes;
    Bytes bytes;
    std::uint32_t errors = 0;  // a line error's flags
};

struct Recording {
    std::vector<RecordedLine> lines;
    bool usb = false;
};

// The longest line of bytes taken: more than any frame, reply or packet of the reader.
inline constexpr std::size_t kMaxRecordedBytes = 4096;

// False with "line N: what is wrong" when the text is no recording: a line that is neither a
// comment nor DIRECTION TIME RATE WHAT, serial and USB lines mixed, no frame of the host's.
bool ParseRecording(const std::string& text, Recording* out, std::string* error);

}  // namespace qv::emu
