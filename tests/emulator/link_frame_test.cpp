/*
 * Checks both directions of the link framing: the bytes an encoded frame consists of, and the
 * frames a parser finds in a stream of writes. Most parser input is built with EncodeFrame, then
 * damaged, split, joined or preceded by junk. Feed takes the time of each write and appends what
 * it finds to the caller's list, so a partial frame can carry over from one write to the next
 * until the line has been quiet too long.
 */
#include "link_frame.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "rng.h"

namespace qv::emu::test {
namespace {

TEST(EncodeFrame, LaysOutHeaderDataAndSumLowByteFirst) {
    // The sum runs over header and data: F0 + 00 + 04 + B0 + E1 is 0x285, sent as 85 02.
    EXPECT_EQ(EncodeFrame(0xF0, 0x00, {0xB0, 0xE1, 0x00, 0x00}),
              (Bytes{0xF0, 0x00, 0x04, 0xB0, 0xE1, 0x00, 0x00, 0x85, 0x02}));
    EXPECT_EQ(EncodeFrame(0x0F, 0x00, {0x90, 0x00}),
              (Bytes{0x0F, 0x00, 0x02, 0x90, 0x00, 0xA1, 0x00}));
    EXPECT_EQ(EncodeFrame(0x10, 0xC0, {}), (Bytes{0x10, 0xC0, 0x00, 0xD0, 0x00}));
}

TEST(EncodeFrame, LongDataSetsLengthBitEight) {
    // 258 is 0x102: the low byte 02 goes into the length field and the ninth bit into control as
    // 0x08. Five bytes of framing bring the total to 263.
    const Bytes f = EncodeFrame(0x01, 0x00, Bytes(258, 0xFF));
    ASSERT_EQ(f.size(), 263u);
    EXPECT_EQ(f[1], 0x08);
    EXPECT_EQ(f[2], 0x02);
    EXPECT_EQ(DecodeFrame(f)->data.size(), 258u);
}

struct StreamCase {
    const char* name;
    std::vector<Bytes> writes;  // each at 1 ms after the one before
    std::size_t frames;
};

const Bytes kReset = EncodeFrame(0xF0, 0x00, {0xB0, 0xE1, 0x00, 0x00});

// Changes one bit in the high byte of the sum, so the length still fits and the check value alone
// is wrong.
Bytes Broken(Bytes f) {
    f.back() ^= 0x01;
    return f;
}

class FrameParserStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameParserStream, FindsTheSoundFrames) {
    FrameParser p;
    std::vector<LinkFrame> out;
    std::uint64_t t = 0;
    for (const Bytes& w : GetParam().writes)
        p.Feed(t += 1000, w.data(), w.size(), out);
    ASSERT_EQ(out.size(), GetParam().frames);
    // Every sound frame in the cases is the same reset, so one comparison also shows that no junk
    // was taken for data.
    for (const LinkFrame& f : out)
        EXPECT_EQ(f.data, (Bytes{0xB0, 0xE1, 0x00, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameParserStream,
    ::testing::Values(
        StreamCase{"whole", {kReset}, 1},
        StreamCase{"junkBefore", {Cat({0x55, 0x33, 0x07}, kReset)}, 1},
        StreamCase{
            "byteByByte", {{0xF0}, {0x00}, {0x04}, {0xB0, 0xE1}, {0x00, 0x00, 0x85}, {0x02}}, 1},
        StreamCase{"twoInOneWrite", {Cat(kReset, kReset)}, 2},
        StreamCase{"badSumThenGood", {Broken(kReset), kReset}, 1},
        StreamCase{"badSumAlone", {Broken(kReset)}, 0},
        // A junk byte that looks like an address, with a length that would swallow the
        // frame behind it.
        StreamCase{"fakeHeaderBefore", {Cat({0x10, 0x00, 0xFF}, kReset)}, 1},
        StreamCase{"fakeHeaderInOwnWrite", {{0x20, 0x08, 0xFF}, kReset}, 1},
        StreamCase{"truncatedThenWhole", {Bytes(kReset.begin(), kReset.begin() + 5), kReset}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameParser, ForgetsAPartialFrameWhenTheLineWentQuiet) {
    FrameParser p;
    std::vector<LinkFrame> out;
    const Bytes head = {0x10, 0x00, 0x40};  // promises 64 bytes that never come
    p.Feed(0, head.data(), head.size(), out);
    const Bytes frame = EncodeFrame(0x10, 0x00, {0x00, 0xA4, 0x04, 0x00});
    // The 9 bytes of this frame would otherwise be taken as part of the 64 promised, and nothing
    // would come out.
    p.Feed(FrameParser::kStaleUs + 1000, frame.data(), frame.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data.size(), 4u);
}

TEST(FrameParser, SurvivesNoiseAndStillHearsTheNextFrame) {
    FrameParser p;
    std::vector<LinkFrame> out;
    Rng rng(7);
    std::uint64_t t = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes noise(1 + rng.Next() % 40);
        for (auto& b : noise)
            b = rng.Byte();
        p.Feed(t += 500, noise.data(), noise.size(), out);
        // The pending bytes must stay bounded even when noise keeps promising long frames.
        EXPECT_LE(p.Pending(), FrameParser::kMaxPending);
    }
    // Random bytes may happen to form a sound frame, so whatever the noise gave is dropped before
    // the real one is sent.
    out.clear();
    p.Feed(t + FrameParser::kStaleUs + 1, kReset.data(), kReset.size(), out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().data, (Bytes{0xB0, 0xE1, 0x00, 0x00}));
}

}  // namespace
}  // namespace qv::emu::test
