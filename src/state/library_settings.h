// A Library's settings: where what PC/SC applications and today's cards expect differs from what
// callers of the 47 exports may rely on, the difference is one of these, never a second code path.
#pragma once

#include <cstdint>

#include "state/receive_mode.h"

namespace qv {

// How a command APDU reaches a T=1 card: with an Le byte after every command, 00 where the
// application wrote none (so that a case-1 or case-3 command still brings data back), or
// exactly as the application wrote it.
enum class T1Apdu : std::uint8_t { WithLe, AsIs };

// When a T=1 exchange opens with a resynchronisation: before every command, or only when it is
// needed (after a power-up or an error, and when the reader must learn again which slot the
// blocks belong to).
enum class T1Resync : std::uint8_t { Always, WhenNeeded };

// The information field a T=1 card may send before an S(IFS request) says otherwise; offering
// it asks the card nothing.
inline constexpr std::uint8_t kInitialIfsd = 32;
// The largest information field a host can offer (255 is reserved).
inline constexpr std::uint8_t kMaxIfsd = 254;

struct LibrarySettings {
    // The member defaults are the wire as the library has always spoken it.
    ReceiveMode Receive = ReceiveMode::Interval;
    T1Apdu T1Command = T1Apdu::WithLe;
    // The IFSD offered to a T=1 card, 1 to 254.
    std::uint8_t Ifsd = kInitialIfsd;
    T1Resync Resync = T1Resync::Always;
};

// The 47 exports: applications written for them may rely on the trailing Le and on a
// resynchronisation before every T=1 command; only the receive, which gives the same results
// and bounds, is the faster one.
inline constexpr LibrarySettings kExportsSettings{ReceiveMode::FrameComplete, T1Apdu::WithLe,
                                                  kInitialIfsd, T1Resync::Always};
// The PC/SC driver: every APDU as the application built it, long blocks, no round trip that
// the exchange does not need.
inline constexpr LibrarySettings kDriverSettings{ReceiveMode::FrameComplete, T1Apdu::AsIs,
                                                 kMaxIfsd, T1Resync::WhenNeeded};
// qvcard shows the card what a PC/SC application would send it.
inline constexpr LibrarySettings kQvcardSettings = kDriverSettings;

// The environment variable that changes a form's settings where its Library is made:
// comma-separated words receive=frame|interval, t1-apdu=as-is|with-le, ifsd=1..254,
// resync=always|error.
inline constexpr const char* kOptionsSetting = "QVREADER_OPTIONS";

// The words of an options text that named no setting or no value of one, quoted and
// separated by commas, cut short (with "...") where they do not fit.
struct IgnoredWords {
    static constexpr int kTextSize = 160;
    char Text[kTextSize] = {};
    int Count = 0;
    bool Cut = false;  // a word did not fit: none after it is added
};

// `settings` changed by each word of `options` (nullptr: none) that names a setting and a value
// of it; the others are left in `ignored`.
LibrarySettings Apply_Options(LibrarySettings settings, const char* options,
                              IgnoredWords* ignored);

// `defaults` changed by QVREADER_RECEIVE, then by QVREADER_OPTIONS. The ignored words are named
// on standard error, once in the process.
LibrarySettings Settings_From_Environment(LibrarySettings defaults);

}  // namespace qv
