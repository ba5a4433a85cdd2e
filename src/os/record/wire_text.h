// The recording's text: what its lines say, shared by the recorder that writes them and the
// tools that read them back (the replaying emulator, the fuzz seed converter).
//
//   # a comment (the library's version, the port, its device, the stored rate, ...)
//   DIRECTION TIME RATE WHAT [# a note]
//
// DIRECTION is '>' for what the host sent, '<' for what came back. TIME is the microseconds
// since the port was first opened, when the line's first byte was on the wire. RATE is the
// serial line's rate in baud, or "usb" for a USB packet. WHAT is the bytes in hex (one line per
// frame the host wrote, per reply as the host read it, per USB packet), or for what came back
// one of the words below.
#pragma once

#include <cstdint>

#include "os/os.h"

namespace qv::wire {

inline constexpr char kHostSent = '>';
inline constexpr char kReaderSent = '<';
inline constexpr char kComment = '#';
inline constexpr const char* kUsbRate = "usb";
// The host waited for a reply and no byte came before its read time-out.
inline constexpr const char* kSilence = "silence";
// A read failed: on a serial line with the error flags the port then reported.
inline constexpr const char* kLineError = "line-error";
// A read failed and no error flags were asked for (a USB read, say).
inline constexpr const char* kReadFailed = "read-failed";
inline constexpr const char* kFirstLine = "# qvreader wire recording 1";

// The serial line error flags by name, as a line-error line writes them, joined by '+'.
struct ErrorName {
    std::uint32_t Flag;
    const char* Name;
};
inline constexpr ErrorName kErrorNames[] = {
    {kCeRxOver, "rx-over"}, {kCeOverrun, "overrun"}, {kCeRxParity, "parity"},
    {kCeFrame, "framing"},  {kCeIoe, "io"},          {kCeMode, "mode"},
};
// What a line-error line says for no flags at all.
inline constexpr const char* kNoErrorFlags = "none";

}  // namespace qv::wire
