// Whatever the host sends, the reader answers with sound frames, in time order, or stays
// silent; it never falls over.
#include <gtest/gtest.h>

#include "harness.h"
#include "rng.h"

namespace qv::emu::test {
namespace {

TEST(Robustness, RandomFramesAndNoiseGetSoundRepliesOrNone) {
    FirmwareConfig c;
    c.cards[0] = CardProfile{CardKind::T1, {}, {}};
    Harness h(c);
    Rng rng(2024);
    const std::uint8_t addrs[] = {0xF0, 0x10, 0xE0, 0x20};
    for (int i = 0; i < 5000; ++i) {
        if (i % 500 == 0) {
            h.PowerUp(1);
            h.PowerUp(2);
        }
        Bytes data(rng.Next() % 300);
        for (auto& b : data)
            b = rng.Byte();
        // Mostly shapes the reader knows, so that the cards are reached too.
        if (!data.empty() && rng.Next() % 2) data[0] = 0xB0;
        if (data.size() > 1 && rng.Next() % 2)
            data[1] = static_cast<std::uint8_t>(rng.Next() % 0x40);
        const std::uint8_t addr = addrs[rng.Next() % 4];
        const std::uint8_t ctrl = static_cast<std::uint8_t>(rng.Next() % 2 ? 0x00 : rng.Byte());
        Bytes wire = EncodeFrame(addr, ctrl, data);
        if (rng.Next() % 10 == 0) wire[rng.Next() % wire.size()] ^= 0x40;  // line noise
        const std::uint64_t sentAt = h.now;
        const auto bursts = h.Write(wire);
        if (bursts.empty()) continue;
        EXPECT_GE(bursts[0].atUs, sentAt);
        const Bytes all = Joined(bursts);
        const auto f = DecodeFrame(all);
        ASSERT_TRUE(f) << "frame " << i << ": " << ToHex(all);
        EXPECT_EQ(all.size(), f->data.size() + 5);
    }
}

}  // namespace
}  // namespace qv::emu::test
