// Memory cards: the identification reply in both layouts, and the reader information that
// tells the host which one it gets.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

namespace qv::emu::test {
namespace {

// The host's reading of the identification reply: the first field by the layout that bytes
// 9 and 10 of the reader information give, then the other field.
struct Family {
    // Its length decides which field of the reply it is compared with: four-byte entries match
    // only the four-byte field, two-byte entries only the two-byte one.
    Bytes id;
    int code;
};
// Codes may repeat, as 134 does, but none may be 0, because HostCode returns 0 for no match.
const Family kFamilies[] = {{{0xA2, 0x13, 0x10, 0x91}, 150},
                            {{0x92, 0x23, 0x10, 0x91}, 148},
                            {{0x2C, 0xAA, 0x55, 0xA0}, 135},
                            {{0x2C, 0xAA, 0x55, 0xA1}, 83},
                            {{0x86, 0x03}, 144},
                            {{0x69, 0x35}, 134},
                            {{0x31, 0x3A}, 134},
                            {{0x71, 0x56}, 134},
                            {{0x72, 0x55}, 133}};

// Reads the reply at fixed positions without checking its size, so the caller must pass at least
// six bytes. With the two-byte field first, 00 00 A2 13 10 91 misses on 00 00, then matches A2 13
// 10 91 at offset 2 and gives 150.
int HostCode(const Bytes& reply, const Bytes& info) {
    // The size check has to come first because bytes 9 and 10 are indexed after it; shorter
    // information counts as four-byte first.
    const bool twoFirst =
        info.size() > 10 && (info[9] == 'P' || (info[9] == ' ' && info[10] > 0x20));
    const std::size_t twoAt = twoFirst ? 0 : 4, fourAt = twoFirst ? 2 : 0;
    auto match = [&](std::size_t len, std::size_t at) {
        for (const Family& f : kFamilies)
            if (f.id.size() == len && std::memcmp(f.id.data(), &reply[at], len) == 0) return f.code;
        return 0;
    };
    const int first = twoFirst ? match(2, twoAt) : match(4, fourAt);
    if (first) return first;
    return twoFirst ? match(4, fourAt) : match(2, twoAt);
}

struct MemoryCase {
    const char* name;
    MemoryLayout layout;
};

class MemoryCards : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryCards, EveryFamilyIsFoundWhereTheReaderInformationSaysAndTheUnknownIsNot) {
    for (const Family& fam : kFamilies) {
        FirmwareConfig c;
        c.layout = GetParam().layout;
        c.cards[0] = *ParseCardProfile("memory:" + ToHex(fam.id));
        Harness h(c);
        // A memory card has no ATR to give, so this power-up is refused; the memory power-up below
        // then brings six identification bytes and two status bytes.
        EXPECT_EQ(h.PowerUp(1), Sw(0x6F00));
        const Bytes id = h.Reader({0xB0, 0x02, 0x02, 0x01, 0x0C});
        // This has to end the test on failure, since HostCode indexes into the reply unchecked.
        ASSERT_EQ(id.size(), 8u);
        EXPECT_EQ(Bytes(id.end() - 2, id.end()), Sw(0x9000));
        const Bytes info = h.Reader({0xB0, 0x31, 0x00, 0x00, 0x00});
        EXPECT_EQ(HostCode(id, info), fam.code) << ToHex(fam.id);
        EXPECT_EQ(h.Reader({0xB0, 0x09, 0x00, 0x02, 0x00}), Sw(0x9000));
    }
    FirmwareConfig c;
    c.layout = GetParam().layout;
    c.cards[0] = *ParseCardProfile("memory:unknown");
    Harness h(c);
    const Bytes id = h.Reader({0xB0, 0x02, 0x02, 0x01, 0x0C});
    EXPECT_EQ(HostCode(id, h.Reader({0xB0, 0x31, 0x00, 0x00, 0x00})), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MemoryCards,
                         ::testing::Values(MemoryCase{"fourByteFirst", MemoryLayout::FourByteFirst},
                                           MemoryCase{"twoByteFirst", MemoryLayout::TwoByteFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryCards, FieldsStandInTheLayoutsOrder) {
    const Bytes four = {0xA2, 0x13, 0x10, 0x91}, two = {0x86, 0x03};
    // The field the card does not fill is zero, so the identification is six bytes long either
    // way: 86 03 becomes 00 00 00 00 86 03 when the four-byte field is first.
    EXPECT_EQ(MemoryIdentification(four, MemoryLayout::FourByteFirst), Cat(four, {0, 0}));
    EXPECT_EQ(MemoryIdentification(four, MemoryLayout::TwoByteFirst), Cat({0, 0}, four));
    EXPECT_EQ(MemoryIdentification(two, MemoryLayout::FourByteFirst), Cat({0, 0, 0, 0}, two));
    EXPECT_EQ(MemoryIdentification(two, MemoryLayout::TwoByteFirst), Cat(two, {0, 0, 0, 0}));
    EXPECT_EQ(ReaderInformation(MemoryLayout::TwoByteFirst)[9], 'P');
    EXPECT_NE(ReaderInformation(MemoryLayout::FourByteFirst)[9], 'P');
    // A space would make HostCode go on to byte 10, so ruling out both values settles the
    // four-byte layout whatever byte 10 holds.
    EXPECT_NE(ReaderInformation(MemoryLayout::FourByteFirst)[9], ' ');
}

TEST(MemoryCards, NamesAreHexIdentificationsOrUnknown) {
    EXPECT_EQ(*MemoryCardId("7255"), (Bytes{0x72, 0x55}));
    EXPECT_EQ(*MemoryCardId("2caa55a1"), (Bytes{0x2C, 0xAA, 0x55, 0xA1}));
    EXPECT_TRUE(MemoryCardId("unknown"));
    // Three digits do not make whole bytes, and A21310 makes three bytes, which fits neither
    // field.
    EXPECT_FALSE(MemoryCardId("123"));
    EXPECT_FALSE(MemoryCardId("A21310"));
    EXPECT_FALSE(ParseCardProfile("memory:"));
    EXPECT_FALSE(ParseCardProfile("t2"));
}

TEST(MemoryCards, ProcessorCommandsToAMemoryCardGetTheReadersReport) {
    FirmwareConfig c;
    c.cards[0] = *ParseCardProfile("memory:8603");
    Harness h(c);
    // Even with the memory power-up sent first, the APDU below gets 7003 and no card reply.
    h.Reader({0xB0, 0x02, 0x02, 0x01, 0x0C});
    EXPECT_EQ(h.Apdu(1, {0x00, 0xEE, 0x00, 0x00, 0x00}), Sw(0x7003));
}

}  // namespace
}  // namespace qv::emu::test
