/*
 * Cuts frames into USB packets and joins packets back into frames, holding both directions to one
 * layout: a count byte, up to 38 payload bytes, and a trailer that is FF while more follows and 00
 * on the last. The parameterised cases check the cut and rejoin the payloads by hand, while the
 * assembler test feeds written-out packets to a single assembler whose state carries from step to
 * step.
 */
#include "usb_packets.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace qv::emu::test {
namespace {

struct CutCase {
    std::size_t frame;
    std::vector<std::size_t> counts;  // payload of each packet; all but the last end in FF
};

class UsbCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(UsbCut, CutsAtThirtyEightAndEndsWithTrailerZero) {
    const Bytes frame = Pattern(GetParam().frame);
    const auto packets = CutIntoPackets(frame);
    ASSERT_EQ(packets.size(), GetParam().counts.size());
    Bytes back;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        ASSERT_EQ(p[0], GetParam().counts[i]);
        ASSERT_EQ(p.size(), p[0] + 2u);
        EXPECT_EQ(p.back(), i + 1 == packets.size() ? 0x00 : 0xFF);
        back.insert(back.end(), p.begin() + 1, p.end() - 1);
    }
    EXPECT_EQ(back, frame);
}

// 38 and 76 fill their packets exactly, so no empty packet may follow; 263 is six times 38 plus
// 35.
INSTANTIATE_TEST_SUITE_P(Lengths, UsbCut,
                         ::testing::Values(CutCase{9, {9}}, CutCase{37, {37}}, CutCase{38, {38}},
                                           CutCase{76, {38, 38}}, CutCase{77, {38, 38, 1}},
                                           CutCase{263, {38, 38, 38, 38, 38, 38, 35}}));

TEST(UsbAssembler, JoinsPacketsUntilTrailerZeroAndDropsMalformedOnes) {
    PacketAssembler a;
    EXPECT_EQ(a.Add(Bytes{0x02, 0xF0, 0x00, 0xFF}.data(), 4), PacketAssembler::Result::More);
    EXPECT_EQ(a.Add(Bytes{0x00, 0x01}.data(), 2), PacketAssembler::Result::More) << "empty, more";
    EXPECT_EQ(a.Add(Bytes{0x01, 0x04, 0x00}.data(), 3), PacketAssembler::Result::Frame);
    EXPECT_EQ(a.Take(), (Bytes{0xF0, 0x00, 0x04}));
    EXPECT_EQ(a.Add(Bytes{0x27}.data(), 1), PacketAssembler::Result::Bad);
    // The size agrees with the count, 39 + 2 = 41, so the length alone gives no ground for
    // refusal.
    const Bytes over(41, 0x27);
    EXPECT_EQ(a.Add(over.data(), over.size()), PacketAssembler::Result::Bad) << "count 39";
    EXPECT_EQ(a.Add(Bytes{0x05, 0x01, 0x00}.data(), 3), PacketAssembler::Result::Bad) << "short";
    // The frame holds 09 alone: nothing of the three refused packets has stayed behind.
    EXPECT_EQ(a.Add(Bytes{0x01, 0x09, 0x00}.data(), 3), PacketAssembler::Result::Frame);
    EXPECT_EQ(a.Take(), (Bytes{0x09}));
}

}  // namespace
}  // namespace qv::emu::test
