// The answer-to-reset as the library reads it: protocol, rate, waiting integers, field size,
// the timing derived from them, and what the caller is handed.
#include <gtest/gtest.h>

#include "card_fixture.h"
#include "state/port_table.h"

namespace qv::test {
namespace {

// A T=1 card with TA3 254 (capped at 240) and TB3 0x45 (BWI 4).
const Bytes kT1Atr = Hex("3B 80 81 31 FE 45 8B 90 00");
const Bytes kFresh;      // no card powered up before on the port

struct AtrCase {
    const char* name;
    Bytes before;  // the ATR of a card powered up earlier on the same port, or none
    Bytes reply;   // the reader's reply to the power-up: ATR and status word
    ResultCode result;
    std::uint8_t ta1, protocol, wi, ifsc, bwi;
    std::uint32_t etu, waitMs, responseTimeoutMs;
    bool activated;  // the activate command was sent
    Bytes answer;    // what the caller receives
    std::int32_t length;
};

void PrintTo(const AtrCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes LongAtr() {
    return Cat({Hex("3B 00"), Pattern(36, 0x40), kSwOk});
}

const AtrCase kAtrCases[] = {
    {"NoInterfaceBytes", kFresh, Hex("3B 00 90 00"), QV_OK, 0x11, 0, 10, 32, 0, 93, 892, 1000, true,
     Hex("3B 00 90 00"), 4},
    {"T1WithFieldSizeAndBlockWaiting", kFresh, kT1Atr, QV_OK, 0x11, 1, 10, 240, 4, 93, 2451, 2451,
     true, kT1Atr, 9},
    // Right after load BWI is 0: 2^0 x 35712 / 400 = 89, plus 11 etu.
    {"T1WithoutTd2KeepsLoadValues", kFresh, Hex("3B 80 01 90 00"), QV_OK, 0x11, 1, 10, 32, 0, 93,
     89 + 11 * 93, 1112, true, Hex("3B 80 01 90 00"), 5},
    // TA1 0x18 would give 7 us; TA2 with bit 0x10 brings the default rate back and names T=1.
    {"Ta2SpecificModeDefaultRate", kFresh, Hex("3B 90 18 10 11 90 00"), QV_OK, 0x11, 1, 10, 32, 0,
     93, 1112, 1112, true, Hex("3B 90 18 10 11 90 00"), 7},
    {"Ta2WithoutRateBitKeepsTa1", kFresh, Hex("3B 90 18 10 01 90 00"), QV_OK, 0x18, 1, 10, 32, 0, 7,
     89 + 11 * 7, 1000, true, Hex("3B 90 18 10 01 90 00"), 7},
    {"Ta1Di12", kFresh, Hex("3B 10 18 90 00"), QV_OK, 0x18, 0, 10, 32, 0, 7, 67, 1000, true,
     Hex("3B 10 18 90 00"), 5},
    {"Tc2WaitingInteger", kFresh, Hex("3B 80 40 14 90 00"), QV_OK, 0x11, 0, 20, 32, 0, 93, 1785,
     1785, true, Hex("3B 80 40 14 90 00"), 6},
    // DI 0 and DI 7 have no adjustment factor: the ATR is handed out, timing is not computed.
    {"Ta1Di0", kFresh, Hex("3B 90 10 01 90 00"), QV_BAD_DI, 0x10, 1, 10, 32, 0, 0, 0, 1000, false,
     Hex("3B 90 10 01 90 00"), 6},
    {"Ta1Di7", kFresh, Hex("3B 10 17 90 00"), QV_BAD_DI, 0x17, 0, 10, 32, 0, 0, 0, 1000, false,
     Hex("3B 10 17 90 00"), 5},
    {"T14HandledAsT1", kFresh, Hex("3B 80 0E 90 00"), QV_OK, 0x11, 14, 10, 32, 0, 93, 1112, 1112,
     true, Hex("3B 80 0E 90 00"), 5},
    {"Ta3ZeroGivesFieldSizeZero", kFresh, Hex("3B 80 81 11 00 90 00"), QV_OK, 0x11, 1, 10, 0, 4, 93,
     2451, 2451, true, Hex("3B 80 81 11 00 90 00"), 7},
    // T0 announces TA1 to TD1 but the reply ends before TD1: no byte of the earlier, longer ATR
    // (which would read as TD1 0x45) is taken for it.
    {"ShortReplyAnnouncingMore", kT1Atr, Hex("3B F0 11 90 00"), QV_OK, 0x11, 0, 10, 240, 4, 93, 892,
     2451, true, Hex("3B F0 11 90 00"), 5},
    // A T=0 card after a T=1 card: the response time-out stays where the T=1 card put it.
    {"T0AfterT1KeepsTimeoutHigh", kT1Atr, Hex("3B 00 90 00"), QV_OK, 0x11, 0, 10, 240, 4, 93, 892,
     2451, true, Hex("3B 00 90 00"), 4},
    {"ReplyLongerThan36IsCut", kFresh, LongAtr(), QV_OK, 0x11, 0, 10, 32, 0, 93, 892, 1000, true,
     Cat({Hex("3B 00"), Pattern(34, 0x40)}), 36},
    // The refused reply is handed out as far as its length counts.
    {"InverseConventionRefused", kFresh, Hex("3F 00 90 00"), QV_BAD_TS, 0, 0, 10, 32, 0, 0, 0, 1000,
     false, Hex("3F 00 90 00"), 4},
    // TD2 names T=15 (with its TA3): no field size for T=1, so the default.
    {"Td2NamingAnotherProtocol", kFresh, Hex("3B 80 81 1F C3 90 00"), QV_OK, 0x11, 1, 10, 32, 0, 93,
     1112, 1112, true, Hex("3B 80 81 1F C3 90 00"), 7},
    // The largest defined block waiting integer: 2^9 x 35712 / 400 = 45711, plus 11 etu.
    {"Bwi9", kFresh, Hex("3B 80 81 21 90 90 00"), QV_OK, 0x11, 1, 10, 32, 9, 93, 46734, 46734, true,
     Hex("3B 80 81 21 90 90 00"), 7},
    // Reserved block waiting integers are taken as 9 (BWI 15 would give 2,926,550 ms).
    {"Bwi10ReservedTakenAs9", kFresh, Hex("3B 80 81 21 A5 90 00"), QV_OK, 0x11, 1, 10, 32, 9, 93,
     46734, 46734, true, Hex("3B 80 81 21 A5 90 00"), 7},
    {"Bwi15ReservedTakenAs9", kFresh, Hex("3B 80 81 21 F0 90 00"), QV_OK, 0x11, 1, 10, 32, 9, 93,
     46734, 46734, true, Hex("3B 80 81 21 F0 90 00"), 7},
    // The longest defined wait, T=0 with WI 255 at Fi 2048 and Di 1, is the response time-out's
    // ceiling: kept exactly.
    {"LongestDefinedWait", kFresh, Hex("3B 90 D1 40 FF 90 00"), QV_OK, 0xD1, 0, 255, 32, 0, 512,
     125337, 125337, true, Hex("3B 90 D1 40 FF 90 00"), 7},
};

class AtrTable : public ::testing::TestWithParam<std::tuple<Wire, AtrCase>> {};

TEST_P(AtrTable, InterpretsAndTimes) {
    const auto& [wire, c] = GetParam();
    CardBench b(wire);
    if (!c.before.empty()) {
        b.ScriptAsyncCard(1, c.before);
        ASSERT_EQ(b.PowerUp().result, QV_OK);
    }
    const std::size_t first = b.Heard().size();
    if (c.activated)
        b.ScriptAsyncCard(1, c.reply);
    else
        b.peer.Expect(ToReader(PowerUpAsync(1)), FromReader(c.reply));
    const CardBench::Answer a = b.PowerUp();

    EXPECT_EQ(a.result, c.result);
    EXPECT_EQ(b.rs().LastResult, c.result);
    EXPECT_EQ(a.length, c.length);
    EXPECT_TRUE(a.guardIntact);
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(c.answer));

    const ReaderState& rs = b.rs();
    EXPECT_EQ(rs.TA1, c.ta1);
    EXPECT_EQ(rs.WI, c.wi);
    EXPECT_EQ(rs.IFSC, c.ifsc);
    EXPECT_EQ(rs.BWI, c.bwi);
    EXPECT_EQ(rs.EtuMicros, c.etu);
    EXPECT_EQ(rs.WaitTimeMs, c.waitMs);
    EXPECT_EQ(rs.ResponseTimeoutMs, c.responseTimeoutMs);
    EXPECT_EQ(rs.AtrLength, std::min<std::size_t>(c.reply.size(), kAtrBufferSize));
    // The activate command goes out with the T=1 flag clear; without it the ATR's stays.
    EXPECT_EQ(rs.UseT1, c.result == QV_BAD_DI ? c.protocol : 0);
    // The protocol lands in the slot only once the rate is usable.
    const std::uint8_t before = c.before.empty() ? 0 : 1;
    EXPECT_EQ(b.Slot().UseT1Type1, c.result == QV_OK ? c.protocol : before);
    EXPECT_EQ(b.Slot().UseT1Type14, 0);
    // The slot's field size starts at 0; a T=1 card always leaves one there (its own, an
    // earlier card's, or the default), a T=0 card leaves it alone.
    EXPECT_EQ(b.Slot().IFSC, c.protocol != 0 || !c.before.empty() ? c.ifsc : 0);

    ASSERT_EQ(b.Heard().size(), first + (c.activated ? 2 : 1));
    EXPECT_TRUE(b.ScriptMet());
    if (!c.activated) return;
    // The line waits ResponseTimeoutMs from the power-up on; the activate command itself waits
    // that cut to whole tenths of a second.
    const std::uint32_t activateMs = c.responseTimeoutMs / 100 * 100;
    if (b.serial) {
        EXPECT_EQ(b.SerialTimeoutsBeforeFrame(first + 1),
                  (std::vector<std::uint32_t>{c.responseTimeoutMs, activateMs}));
    }
    EXPECT_EQ(b.ReadTimeoutMs(), activateMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtrTable,
                         ::testing::Combine(::testing::Values(Wire::Serial, Wire::Usb),
                                            ::testing::ValuesIn(kAtrCases)),
                         [](const auto& info) {
                             return std::string(WireName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A T=1 card whose ATR names no field size for T=1 (no TD2, or a TD2 naming another protocol)
// leaves the port usable: opening the open port again (which takes the slot's saved field size)
// and a later power-up still let T=1 exchanges through. A field size an earlier card set stays.
struct FieldSizeCase {
    const char* name;
    Bytes before;  // an earlier card on the port, or none
    Bytes atr;
    std::uint8_t ifsc;
};
void PrintTo(const FieldSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class T1FieldSize : public ::testing::TestWithParam<FieldSizeCase> {};

TEST_P(T1FieldSize, SurvivesReopeningThePort) {
    const FieldSizeCase& c = GetParam();
    CardBench b;
    if (!c.before.empty()) {
        b.ScriptAsyncCard(1, c.before);
        ASSERT_EQ(b.PowerUp().result, QV_OK);
    }
    for (int powerUp = 0; powerUp < 2; ++powerUp) {
        b.ScriptAsyncCard(1, c.atr);
        ASSERT_EQ(b.PowerUp().result, QV_OK);
        ASSERT_EQ(Select_Port_Slot(b.lib, b.slot), QV_OK);
        EXPECT_EQ(b.rs().IFSC, c.ifsc);
        EXPECT_EQ(b.Slot().IFSC, c.ifsc);

        b.peer.Expect(Frame(0x10, 0xC0, {}), Frame(0x01, 0xE0, {}));
        b.peer.Expect(Frame(0x10, 0x00, Hex("00 B0 00 00 01")), Frame(0x01, 0x00, Hex("AB 90 00")));
        std::uint8_t response[kApduResponseStorage] = {};
        std::int32_t length = -1;
        const Bytes apdu = Hex("00 B0 00 00 01");
        EXPECT_EQ(Exchange_APDU(b.lib, apdu.data(), 5, response, &length), QV_OK);
        EXPECT_EQ(Bytes(response, response + std::max(length, 0)), Hex("AB 90 00"));
        EXPECT_TRUE(b.ScriptMet());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Atrs, T1FieldSize,
    ::testing::Values(FieldSizeCase{"NoTd2", kFresh, Hex("3B 80 01 90 00"), 32},
                      FieldSizeCase{"Td2NamingT15", kFresh, Hex("3B 80 81 1F C3 90 00"), 32},
                      FieldSizeCase{"NoTd2AfterACardWith240", kT1Atr, Hex("3B 80 01 90 00"), 240}),
    RowName);

}  // namespace
}  // namespace qv::test
