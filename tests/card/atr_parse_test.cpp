// The answer-to-reset taken apart by its structure: which byte is which, where the historical
// bytes and TCK stand, and how whole the bytes are. What the library makes of them is the
// interpretation's table (atr_test.cpp).
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "card/atr_parse.h"
#include "sim_fixture.h"

namespace qv::test {
namespace {

// The interface bytes as "TA1=11@2 TD1=81@3": name, value and position.
std::string Interface_Of(const ParsedAtr& a) {
    static const char* kKinds[4] = {"TA", "TB", "TC", "TD"};
    std::string s;
    for (int i = 0; i < a.InterfaceCount; ++i) {
        const AtrInterfaceByte& b = a.Interface[i];
        char buf[24];
        std::snprintf(buf, sizeof buf, "%s%s%d=%02X@%d", s.empty() ? "" : " ",
                      kKinds[static_cast<int>(b.Kind)], b.Group, b.Value, b.Position);
        s += buf;
    }
    return s;
}

// A chain of TDs that each announce only the next one: T0 0x80, then TD1, TD2, ... 0x80.
Bytes TdChain(std::size_t length, std::uint8_t last) {
    Bytes b = Cat({Hex("3B 80"), Bytes(length - 3, 0x80)});
    b.push_back(last);
    return b;
}

struct ParseCase {
    const char* name;
    Bytes bytes;
    AtrParse result;
    const char* interface;
    int historicalAt, historicalHeld;
    int tckAt;  // -1: none
    int atrEnd;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

const ParseCase kParseCases[] = {
    {"Empty", {}, AtrParse::Empty, "", 0, 0, -1, 0},
    {"TsAlone", Hex("3B"), AtrParse::NoFormatByte, "", 0, 0, -1, 1},
    {"NoInterfaceBytes", Hex("3B 00"), AtrParse::Whole, "", 2, 0, -1, 2},
    {"HistoricalOnly", Hex("3B 02 41 42"), AtrParse::Whole, "", 2, 2, -1, 4},
    // The emulator's T=1 card: the global bytes, two TDs naming T=1, T=1's TA3 and TB3, a TD3
    // naming T=15 with its TA4, five historical bytes, TCK.
    {"FourGroupsAndTck", Hex("3B D5 11 FF 81 B1 FE 45 1F 03 51 56 2D 54 31 E3"), AtrParse::Whole,
     "TA1=11@2 TC1=FF@3 TD1=81@4 TD2=B1@5 TA3=FE@6 TB3=45@7 TD3=1F@8 TA4=03@9", 10, 5, 15, 16},
    {"WrongTck", Hex("3B D5 11 FF 81 B1 FE 45 1F 03 51 56 2D 54 31 E4"), AtrParse::CheckByteWrong,
     "TA1=11@2 TC1=FF@3 TD1=81@4 TD2=B1@5 TA3=FE@6 TB3=45@7 TD3=1F@8 TA4=03@9", 10, 5, 15, 16},
    // T=0 alone calls for no TCK; any other protocol, T=15 included, does.
    {"OnlyT0NamedNoTck", Hex("3B 80 00"), AtrParse::Whole, "TD1=00@2", 3, 0, -1, 3},
    {"T1NamedTckMissing", Hex("3B 81 01 41"), AtrParse::CheckByteMissing, "TD1=01@2", 3, 1, -1, 4},
    {"T15NamedCallsForTck", Hex("3B 80 80 1F 07 18"), AtrParse::Whole, "TD1=80@2 TD2=1F@3 TA3=07@4",
     5, 0, 5, 6},
    // The bytes end inside a group, or where the next group should begin: nothing after the
    // cut is read.
    {"CutInsideAGroup", Hex("3B F0 11"), AtrParse::InterfaceCut, "TA1=11@2", 0, 0, -1, 3},
    {"CutBeforeTheNextGroup", Hex("3B 80"), AtrParse::InterfaceCut, "", 0, 0, -1, 2},
    {"CutBeforeTd2sGroup", Hex("3B 80 81"), AtrParse::InterfaceCut, "TD1=81@2", 0, 0, -1, 3},
    {"HistoricalCut", Hex("3B 05 41 42"), AtrParse::HistoricalCut, "", 2, 2, -1, 4},
    // As the core parses the power-up reply: the status word follows the ATR.
    {"StatusWordAfter", Hex("3B 00 90 00"), AtrParse::BytesAfter, "", 2, 0, -1, 2},
    // A short reply's status word is read as the interface bytes it announces.
    {"StatusWordTakenForInterfaceBytes", Hex("3B F0 11 90 00"), AtrParse::InterfaceCut,
     "TA1=11@2 TB1=90@3 TC1=00@4", 0, 0, -1, 5},
    {"InverseConventionParsedAlike", Hex("3F 10 11"), AtrParse::Whole, "TA1=11@2", 3, 0, -1, 3},
    // Interface bytes fill the whole 36 bytes parsed: every slot of the structure is used.
    {"InterfaceBytesFillTheLimit", TdChain(36, 0x00), AtrParse::Whole, nullptr, 36, 0, -1, 36},
    // The chain goes on past the 36 bytes parsed: cut there, with no byte written past them.
    {"ChainPastTheLimit", TdChain(60, 0x00), AtrParse::InterfaceCut, nullptr, 0, 0, -1, 36},
    {"BytesPastTheLimit", Cat({Hex("3B 00"), Pattern(50)}), AtrParse::BytesAfter, "", 2, 0, -1, 2},
};

class AtrParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AtrParseTable, NamesAndPlacesEveryByte) {
    const ParseCase& c = GetParam();
    const ParsedAtr a = Parse_Atr(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(a.Result, c.result) << Atr_Parse_Text(a.Result);
    if (c.interface) {
        EXPECT_EQ(Interface_Of(a), c.interface);
    } else {
        // The long chains: TD1, TD2, ... at 2, 3, ... up to the last byte parsed.
        ASSERT_EQ(a.InterfaceCount, kAtrMaxInterfaceBytes);
        for (int i = 0; i < a.InterfaceCount; ++i) {
            EXPECT_EQ(a.Interface[i].Kind, AtrByteKind::TD);
            EXPECT_EQ(a.Interface[i].Group, i + 1);
            EXPECT_EQ(a.Interface[i].Position, i + 2);
        }
    }
    EXPECT_EQ(a.AtrEnd, c.atrEnd);
    if (c.result != AtrParse::InterfaceCut && c.result != AtrParse::Empty &&
        c.result != AtrParse::NoFormatByte) {
        EXPECT_EQ(a.HistoricalPosition, c.historicalAt);
        EXPECT_EQ(a.HistoricalHeld, c.historicalHeld);
        EXPECT_EQ(Bytes(a.Historical, a.Historical + a.HistoricalHeld),
                  Bytes(c.bytes.begin() + c.historicalAt,
                        c.bytes.begin() + c.historicalAt + c.historicalHeld));
    }
    EXPECT_EQ(a.TckPresent, c.tckAt >= 0);
    if (c.tckAt >= 0) {
        EXPECT_EQ(a.TckPosition, c.tckAt);
        EXPECT_EQ(a.Tck, c.bytes[c.tckAt]);
    }
    // Every byte is found by its kind and group, and no byte the ATR lacks is.
    for (int group = 1; group <= kAtrMaxInterfaceBytes + 1; ++group) {
        for (const AtrByteKind kind :
             {AtrByteKind::TA, AtrByteKind::TB, AtrByteKind::TC, AtrByteKind::TD}) {
            const AtrInterfaceByte* found = Atr_Byte(a, kind, group);
            const AtrInterfaceByte* expected = nullptr;
            for (int i = 0; i < a.InterfaceCount; ++i)
                if (a.Interface[i].Kind == kind && a.Interface[i].Group == group)
                    expected = &a.Interface[i];
            EXPECT_EQ(found, expected) << "group " << group;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AtrParseTable, ::testing::ValuesIn(kParseCases), RowName);

TEST(AtrParse, TsNamesTheConvention) {
    const std::pair<std::uint8_t, AtrConvention> cases[] = {{0x3B, AtrConvention::Direct},
                                                            {0x3F, AtrConvention::Inverse},
                                                            {0x03, AtrConvention::Invalid},
                                                            {0x00, AtrConvention::Invalid}};
    for (const auto& [ts, convention] : cases) {
        const std::uint8_t bytes[2] = {ts, 0x00};
        EXPECT_EQ(Parse_Atr(bytes, 2).Convention, convention) << int{ts};
    }
}

// Every result has words of its own, as a tool shows them.
TEST(AtrParse, EveryResultHasItsOwnText) {
    const AtrParse results[] = {AtrParse::Whole,          AtrParse::Empty,
                                AtrParse::NoFormatByte,   AtrParse::InterfaceCut,
                                AtrParse::HistoricalCut,  AtrParse::CheckByteMissing,
                                AtrParse::CheckByteWrong, AtrParse::BytesAfter};
    std::set<std::string> texts;
    for (const AtrParse r : results)
        texts.insert(Atr_Parse_Text(r));
    EXPECT_EQ(texts.size(), std::size(results));
    EXPECT_EQ(texts.count(Atr_Parse_Text(static_cast<AtrParse>(200))), 0u);
}

}  // namespace
}  // namespace qv::test
