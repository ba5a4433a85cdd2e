// Faults and card requests on demand, each switched on for a window of host frames. Frames
// are numbered from 1 in the order the reader hears them (frames lost to a baud mismatch or
// a bad check value are not heard, so they do not count).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>

namespace qv::emu {

enum class FaultKind {
    Silence,       // the reader does not hear the frame at all
    Junk,          // value bytes of junk (none of them a start byte) before the reply
    BadSum,        // the reply's check value is wrong
    Gap,           // the reply comes in two bursts, value ms apart (default 60)
    NoBlock,       // a T=1 card's block is replaced by the reader's report 70 value (07)
    WrongNs,       // a T=1 card's I-block goes out with N(S) inverted
    Endless,       // a T=1 card's response chain keeps M set, with filler
    Removed,       // the card leaves slot value (0: the frame's slot) for the window
    IfsRequest,    // the T=1 card asks for IFS value (default 0x20) before it answers
    WtxRequest,    // the T=1 card asks for WTX value (default 3) and answers late
    AbortRequest,  // the T=1 card asks to abort instead of answering
};

struct Fault {
    FaultKind kind = FaultKind::Silence;
    std::uint32_t value = 0;
    std::uint32_t first = 1;  // first frame of the window
    std::uint32_t count = 0;  // frames in the window; 0: to the end
    bool Covers(std::uint32_t frame) const {
        return frame >= first && (count == 0 || frame - first < count);
    }
};

class FaultPlan {
  public:
    void Add(const Fault& f) { faults_.push_back(f); }
    void Clear() { faults_.clear(); }
    // The fault of this kind that covers the frame, if any (the first one added wins).
    const Fault* Active(FaultKind kind, std::uint32_t frame) const;
    bool Empty() const { return faults_.empty(); }

  private:
    std::vector<Fault> faults_;
};

// KIND[=VALUE][@FIRST[:COUNT]], e.g. "silence@3", "junk=12@5:2", "wtx=6", "removed=2@4:0".
// Without '@' the fault covers every frame; "@K" is frame K alone, "@K:N" N frames from K,
// "@K:0" every frame from K on.
std::optional<Fault> ParseFault(std::string_view text);
// The kinds by name, for help texts.
const char* FaultHelp();

// The default value of a kind when the text gives none.
std::uint32_t DefaultFaultValue(FaultKind kind);

}  // namespace qv::emu
