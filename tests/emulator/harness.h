// Drives the emulator's firmware with frames in virtual time and reads its replies back.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "card_app_layout.h"
#include "firmware.h"
#include "link/frame_sum.h"
#include "t1_block.h"

namespace qv::emu::test {

// The first frame in the bytes, if its check value is right.
inline std::optional<LinkFrame> DecodeFrame(const Bytes& b, std::size_t from = 0) {
    if (b.size() < from + 5) return std::nullopt;
    const std::size_t n = b[from + 2] + ((b[from + 1] & 0x08) ? 256u : 0u);
    if (b.size() < from + n + 5) return std::nullopt;
    const std::uint16_t sum = qv::Frame_Sum(&b[from], n + 3);
    if (b[from + n + 3] != (sum & 0xFF) || b[from + n + 4] != (sum >> 8)) return std::nullopt;
    LinkFrame f;
    f.addr = b[from];
    f.ctrl = b[from + 1];
    f.data.assign(b.begin() + static_cast<std::ptrdiff_t>(from + 3),
                  b.begin() + static_cast<std::ptrdiff_t>(from + 3 + n));
    return f;
}

inline Bytes Joined(const std::vector<Burst>& bursts) {
    Bytes all;
    for (const Burst& b : bursts)
        all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    return all;
}

inline Bytes Sw(std::uint16_t sw) {
    return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)};
}
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes Pattern(std::size_t n, std::size_t from = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

// The echo command's APDU cases at the sizes that matter: none, one, a block of 32 and one
// more, a middle size and the top of the short range.
struct EchoCase {
    int apduCase;
    std::size_t size;
};
inline std::vector<EchoCase> EchoCases() {
    std::vector<EchoCase> v{{1, 0}};
    for (int c : {2, 3, 4})
        for (std::size_t n : {1, 32, 33, 128, 254, 255})
            v.push_back({c, n});
    return v;
}
inline std::string EchoCaseName(const ::testing::TestParamInfo<EchoCase>& info) {
    return "case" + std::to_string(info.param.apduCase) + "_" + std::to_string(info.param.size);
}

class Harness {
  public:
    explicit Harness(FirmwareConfig config = {}) : fw(std::move(config)) {}

    Firmware fw;
    std::uint64_t now = 1'000'000;
    std::uint32_t hostBaud = 9600;  // 0: USB

    // One host write at `now`; the clock moves past the last byte of the reply.
    std::vector<Burst> Write(const Bytes& bytes) {
        auto bursts = fw.OnHostBytes(now, bytes.data(), bytes.size(), hostBaud);
        for (const Burst& b : bursts) {
            const std::uint64_t end =
                b.atUs + (b.baud ? b.bytes.size() * 10'000'000ull / b.baud : 0);
            if (end > now) now = end;
        }
        now += 1'000;
        return bursts;
    }
    std::vector<Burst> Send(std::uint8_t addr, std::uint8_t ctrl, const Bytes& data) {
        return Write(EncodeFrame(addr, ctrl, data));
    }
    // A request that must get exactly one sound reply frame.
    LinkFrame Exchange(std::uint8_t addr, std::uint8_t ctrl, const Bytes& data) {
        const Bytes all = Joined(Send(addr, ctrl, data));
        auto f = DecodeFrame(all);
        EXPECT_TRUE(f.has_value()) << "no sound reply to " << ToHex(data);
        if (!f) return {};
        EXPECT_EQ(all.size(), f->data.size() + 5) << "more than one frame";
        return *f;
    }
    Bytes Reader(const Bytes& cmd) { return Exchange(0xF0, 0x00, cmd).data; }
    Bytes PowerUp(int slot) {
        return Reader({0xB0, 0x02, 0x01, slot == 1 ? std::uint8_t{1} : std::uint8_t{14}, 0x21});
    }
    static std::uint8_t Addr(int slot) { return slot == 1 ? 0x10 : 0xE0; }
    // A T=0 command APDU in one frame, as the host lays it out.
    Bytes Apdu(int slot, const Bytes& cmd) { return Exchange(Addr(slot), 0x00, cmd).data; }
    // One T=1 block; the routing of the host: RESYNCH to the slot, everything else to 10.
    T1Block Block(std::uint8_t pcb, const Bytes& inf = {}, std::uint8_t addr = 0x10) {
        const LinkFrame f = Exchange(addr, pcb, inf);
        return {f.ctrl, f.data};
    }
    T1Block Resynch(int slot) { return Block(pcb::kResynchRequest, {}, Addr(slot)); }
};

}  // namespace qv::emu::test
