// ECHO commands to the cards' application and the responses the application gives to them.
#pragma once

#include <algorithm>

#include "reader_bench.h"

namespace qv::integration {

enum class Protocol { T0, T1 };

struct EchoCommand {
    int apduCase;     // 1 to 4
    std::size_t lc;   // cases 3 and 4: 1 to 255
    std::uint8_t le;  // cases 2 and 4
};

// Data the host sends: unlike the echo pattern, so that a mirrored answer shows.
inline Bytes EchoData(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    return b;
}

inline Bytes BuildEcho(const EchoCommand& c) {
    Bytes apdu = {emu::app::kCla, emu::app::kInsEcho, emu::app::kEchoMirror, 0x00};
    if (c.apduCase == 2) apdu.push_back(c.le);
    if (c.apduCase >= 3) {
        apdu.push_back(static_cast<std::uint8_t>(c.lc));
        apdu = Cat(apdu, EchoData(c.lc));
    }
    if (c.apduCase == 4) apdu.push_back(c.le);
    return apdu;
}

// An Le of 00 asks for 256 bytes. A case-1 command goes out with P3 00, so the card sees
// an Le of 00; a T=1 command of case 3 (or case 4 with Le 00) carries a trailing Le 00. The
// T=0 card leaves a case-4 answer behind 61 xx.
inline Bytes ExpectedEcho(Protocol p, const EchoCommand& c) {
    if (c.apduCase <= 2) return Cat(EchoPattern(c.le == 0 ? 256 : c.le), kSwOk);
    const bool leOnTheWire = c.apduCase == 4 ? c.le != 0 || p == Protocol::T1 : p == Protocol::T1;
    if (!leOnTheWire) return kSwOk;
    const std::size_t n = std::min<std::size_t>(c.lc, c.le == 0 ? 256 : c.le);
    if (p == Protocol::T0) return {0x61, static_cast<std::uint8_t>(n)};
    Bytes data = EchoData(c.lc);
    data.resize(n);
    return Cat(data, kSwOk);
}

inline std::int32_t IfdOf(Protocol p) {
    return p == Protocol::T0 ? 0 : 1;
}
inline const char* NameOf(Protocol p) {
    return p == Protocol::T0 ? "T0" : "T1";
}

}  // namespace qv::integration
