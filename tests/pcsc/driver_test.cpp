// The driver's operations on a reader over SimOs with the emulator behind COM1, in virtual
// time: what pcscd is told about power, presence, exchanges and capabilities.
#include <gtest/gtest.h>

#include <pcsclite.h>
#include <reader.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "atr.h"
#include "card_app_layout.h"
#include "card_ops.h"
#include "emulator_peer.h"
#include "handler_ops.h"
#include "pcsc_reader.h"
#include "reader_table.h"
#include "sim_os.h"

namespace qv::pcsc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Echo(std::uint8_t n) {
    return {0x00, emu::app::kInsEcho, 0x00, 0x00, n};
}
Bytes Pattern(std::size_t n, std::uint8_t sw1 = 0x90, std::uint8_t sw2 = 0x00) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = emu::app::EchoPattern(i);
    b.push_back(sw1);
    b.push_back(sw2);
    return b;
}

ReaderAddress Com1() {
    ReaderAddress a;
    a.Port = 1;
    a.PortName = "COM1";
    a.Text = "qvreader:COM1";
    return a;
}

// Slot n of reader 0 is the Lun n - 1.
std::uint32_t Lun(int slot) {
    return static_cast<std::uint32_t>(slot - 1);
}

struct Bench {
    explicit Bench(emu::FirmwareConfig config = {}) : peer(std::move(config)) {
        os.AddSerial("COM1", &peer);
        EXPECT_EQ(Open_Reader_Port(reader), 0);
        Fw().SetTrace([this](std::uint64_t, std::string_view what, const Bytes& frame) {
            // A host frame to the reader: F0 00 len B0 02 01|02 tt ...
            if (what == "host" && frame.size() >= 7 && frame[0] == 0xF0 && frame[3] == 0xB0 &&
                frame[4] == 0x02)
                ++powerUps[frame[6] == 1 ? 0 : 1];
        });
    }
    sim::SimOs os;
    emu::EmulatorPeer peer;
    Reader reader{0, Com1(), os};
    int powerUps[2] = {};  // power-up commands heard, by slot

    emu::Firmware& Fw() { return peer.firmware(); }
    RESPONSECODE Presence(int slot) { return Slot_Presence(reader, Lun(slot), slot); }
    // pcscd's presence polls, both slots every 400 ms, until the slot shows the answer or
    // limitMs of virtual time have passed; the ms it took, or -1. Every answer is counted.
    int PollUntil(int slot, RESPONSECODE want, int limitMs) {
        const std::uint64_t start = os.NowUs();
        for (;;) {
            for (int k : {1, 2}) {
                const RESPONSECODE r = Presence(k);
                ++(r == IFD_ICC_PRESENT ? shownPresent : shownAbsent)[k - 1];
                if (k == slot && r == want) return static_cast<int>((os.NowUs() - start) / 1000);
            }
            if (os.NowUs() - start >= static_cast<std::uint64_t>(limitMs) * 1000) return -1;
            os.AdvanceUs(400'000);
        }
    }
    int shownPresent[2] = {};
    int shownAbsent[2] = {};
    RESPONSECODE Power(int slot, DWORD action, Bytes* atr = nullptr) {
        UCHAR buffer[MAX_ATR_SIZE] = {};
        DWORD length = 0xFFFF;
        const RESPONSECODE r = Power_Slot(reader, Lun(slot), slot, action, buffer, &length);
        if (atr) atr->assign(buffer, buffer + (length <= MAX_ATR_SIZE ? length : 0));
        EXPECT_TRUE(r == IFD_SUCCESS || length == 0) << "an ATR length after a failure";
        return r;
    }
    RESPONSECODE Send(int slot, const Bytes& apdu, Bytes* response, DWORD room = 600) {
        std::vector<UCHAR> buffer(room + 1, 0xA5);
        DWORD length = room;
        const RESPONSECODE r =
            Transmit_To_Slot(reader, Lun(slot), slot, apdu.data(), static_cast<DWORD>(apdu.size()),
                             buffer.data(), &length);
        response->assign(buffer.begin(), buffer.begin() + (length <= room ? length : 0));
        if (r != IFD_SUCCESS) {
            EXPECT_EQ(length, 0u) << "response bytes after a failure";
        }
        return r;
    }
    Bytes Capability(int slot, DWORD tag, RESPONSECODE want = IFD_SUCCESS, DWORD room = 64) {
        std::vector<UCHAR> buffer(room, 0);
        DWORD length = room;
        EXPECT_EQ(Get_Capability(&reader, Lun(slot), tag, &length, buffer.data()), want);
        return Bytes(buffer.begin(), buffer.begin() + (length <= room ? length : 0));
    }
};

TEST(DriverPower, GivesEachSlotsAtrWithoutTheReadersStatusBytes) {
    Bench b;
    Bytes atr;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP, &atr), IFD_SUCCESS);
    EXPECT_EQ(atr, emu::DefaultT0Atr());
    EXPECT_EQ(b.Capability(1, SCARD_ATTR_ATR_STRING), atr);
    ASSERT_EQ(b.Power(2, IFD_RESET, &atr), IFD_SUCCESS);
    EXPECT_EQ(atr, emu::DefaultT1Atr());
    EXPECT_EQ(b.Capability(2, TAG_IFD_ATR), atr);
}

TEST(DriverPower, PowerDownSwitchesOffTheCardOfItsOwnSlotOnly) {
    Bench b;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Power(2, IFD_POWER_DOWN), IFD_SUCCESS);
    EXPECT_FALSE(b.Fw().Powered(2));
    EXPECT_TRUE(b.Fw().Powered(1));
    ASSERT_EQ(b.Power(1, IFD_POWER_DOWN), IFD_SUCCESS);
    EXPECT_FALSE(b.Fw().Powered(1));
    EXPECT_TRUE(b.Capability(1, SCARD_ATTR_ATR_STRING).empty());
}

TEST(DriverPower, AMemoryCardIsRefusedAndSwitchedOff) {
    emu::FirmwareConfig c;
    c.cards[0] = emu::CardProfile{emu::CardKind::Memory, {}, *emu::MemoryCardId("A2131091")};
    Bench b(c);
    EXPECT_EQ(b.Power(1, IFD_POWER_UP), IFD_ERROR_POWER_ACTION);
    EXPECT_FALSE(b.Fw().Powered(1));
    EXPECT_EQ(b.Power(1, 12345), IFD_NOT_SUPPORTED);
}

TEST(DriverTransmit, SlotsAlternateRightAfterT1Exchanges) {
    Bench b;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    for (std::uint8_t n : {1, 40, 200, 255}) {
        for (int slot : {2, 1}) {
            Bytes response;
            ASSERT_EQ(b.Send(slot, Echo(n), &response), IFD_SUCCESS) << "slot " << slot;
            EXPECT_EQ(response, Pattern(n)) << "slot " << slot << ", " << int(n) << " bytes";
        }
    }
}

TEST(DriverTransmit, TheCardsStatusWordIsTheCardsAnswer) {
    Bench b;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    Bytes response;
    const Bytes wrongAid = {0x00, 0xA4, 0x04, 0x0C, 0x06, 0xF0, 0x51, 0x56, 0x53, 0x49, 0x4D};
    ASSERT_EQ(b.Send(1, wrongAid, &response), IFD_SUCCESS);
    EXPECT_EQ(response, (Bytes{0x6A, 0x82}));
}

struct RefusedCase {
    const char* name;
    Bytes command;
    bool powered;
    DWORD room;
    RESPONSECODE want;
};

class DriverTransmitRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DriverTransmitRefused, WithNoResponseBytes) {
    const RefusedCase& c = GetParam();
    Bench b;
    if (c.powered) {
        ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    }
    Bytes response;
    EXPECT_EQ(b.Send(1, c.command, &response, c.room), c.want);
    EXPECT_TRUE(response.empty());
}

// An ECHO header, then filler up to n bytes. Made at its full size at once: GCC 12 at -O3 takes
// growing the five-byte list for a copy out of bounds (-Warray-bounds).
Bytes Long(std::size_t n) {
    const std::uint8_t header[] = {0x00, emu::app::kInsEcho, 0x00, 0x00, 0xFF};
    Bytes b(n, 0x11);
    std::copy_n(header, std::min(n, sizeof header), b.begin());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverTransmitRefused,
    ::testing::Values(
        RefusedCase{"longerThanAShortApdu", Long(262), true, 600, IFD_NOT_SUPPORTED},
        RefusedCase{
            "noApduCase", {0x00, 0xEE, 0x00, 0x00, 0x05, 0x01, 0x02}, true, 600, IFD_NOT_SUPPORTED},
        RefusedCase{"unpoweredCard", Echo(4), false, 600, IFD_COMMUNICATION_ERROR},
        RefusedCase{"responseLargerThanTheRoom", Echo(16), true, 10,
                    IFD_ERROR_INSUFFICIENT_BUFFER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriverTransmit, AReaderReportIsAFailureNotAStatusWord) {
    Bench b;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    b.Fw().SetPresent(1, false);  // the reader answers 70 02 for the card
    Bytes response;
    EXPECT_EQ(b.Send(1, Echo(4), &response), IFD_ICC_NOT_PRESENT);
}

TEST(DriverTransmit, ASilentReaderIsATimeOut) {
    Bench b;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    b.Fw().FaultNext(emu::FaultKind::Silence, 0);
    Bytes response;
    EXPECT_EQ(b.Send(1, Echo(4), &response), IFD_RESPONSE_TIMEOUT);
}

TEST(DriverPresence, BothCardsAreSeenAndLeftUnpowered) {
    Bench b;
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);
    EXPECT_FALSE(b.Fw().Powered(1));
    EXPECT_FALSE(b.Fw().Powered(2));
}

TEST(DriverPresence, AnEmptySlotIsNoCard) {
    emu::FirmwareConfig c;
    c.cards[1] = emu::CardProfile{};
    Bench b(c);
    EXPECT_EQ(b.Presence(2), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
    EXPECT_EQ(b.Presence(2), IFD_ICC_NOT_PRESENT);
}

TEST(DriverPresence, TheRemovalOfTheCardInUseIsSeenAtOnce) {
    Bench b;
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);  // powered by the driver
    b.Fw().SetPresent(1, false);
    EXPECT_EQ(b.Presence(1), IFD_ICC_NOT_PRESENT);
    b.Fw().SetPresent(1, true);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
}

TEST(DriverPresence, AnUnpoweredSlotIsPoweredUpToLearnAndTheOtherCardIsLeftAlone) {
    Bench b;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    // Nothing has been heard of slot 2's card yet: it is powered up to learn, and switched
    // off again; slot 1's card stays as pcscd holds it.
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);
    EXPECT_FALSE(b.Fw().Powered(2));
    EXPECT_TRUE(b.Fw().Powered(1));
    EXPECT_EQ(b.powerUps[0], 1);
    Bytes response;
    ASSERT_EQ(b.Send(1, Echo(4), &response), IFD_SUCCESS);
}

TEST(DriverPresence, BothSlotsAreLearntWhenTheReaderOpens) {
    Bench b;
    Learn_Slots(b.reader, Lun(1));
    EXPECT_FALSE(b.Fw().Powered(1));
    EXPECT_FALSE(b.Fw().Powered(2));
    // pcscd powers slot 1's card first; slot 2's, learnt at the start, is there all the same.
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
}

TEST(DriverPresence, AnUnpoweredSlotIsAskedAgainOnlyNowAndThen) {
    Bench b;
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);  // both slots powered up to learn
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);
    const int powerUps = b.powerUps[0] + b.powerUps[1];
    b.Fw().SetPresent(1, false);
    b.Fw().SetPresent(2, false);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT) << "the reader's last word stands";
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);
    EXPECT_EQ(b.powerUps[0] + b.powerUps[1], powerUps);
    b.os.AdvanceUs(2'000'000);
    EXPECT_EQ(b.Presence(1), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(b.Presence(2), IFD_ICC_NOT_PRESENT);
}

TEST(DriverPresence, ASilentReaderIsAnErrorUntilItIsOpenedAgain) {
    Bench b;
    // Slot 1 powered up last: the card status speaks for it, and each poll asks it.
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
    b.Fw().FaultNext(emu::FaultKind::Silence, 3);  // the card status and its two retries
    EXPECT_EQ(b.Presence(1), IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(b.reader.Lost);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
    EXPECT_FALSE(b.reader.Lost);
}

TEST(DriverPresence, APowerUpToLearnThatIsNotAnsweredMakesTheReaderLost) {
    Bench b;
    b.Fw().FaultNext(emu::FaultKind::Silence, 0);
    EXPECT_EQ(b.Presence(2), IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(b.reader.Lost);
    b.Fw().Faults().Clear();
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);
    EXPECT_FALSE(b.reader.Lost);
}

// Card presence under each reading of the card status: the slot last powered up, or slot 1
// always. The driver is not told which; pcscd polls both slots every 400 ms.
const char* ReadingName(emu::StatusSlot reading) {
    return reading == emu::StatusSlot::Main ? "main" : "last";
}

emu::FirmwareConfig Reading(emu::StatusSlot reading) {
    emu::FirmwareConfig c;
    c.statusSlot = reading;
    return c;
}

struct PullCase {
    emu::StatusSlot reading;
    int pulled;
};

void PrintTo(const PullCase& c, std::ostream* os) {
    *os << ReadingName(c.reading) << ", slot " << c.pulled;
}

auto Both_Readings_Each_Slot() {
    return ::testing::Values(
        PullCase{emu::StatusSlot::LastPoweredUp, 1}, PullCase{emu::StatusSlot::LastPoweredUp, 2},
        PullCase{emu::StatusSlot::Main, 1}, PullCase{emu::StatusSlot::Main, 2});
}

std::string Pull_Case_Name(const ::testing::TestParamInfo<PullCase>& info) {
    return std::string(ReadingName(info.param.reading)) + "_slot" +
           std::to_string(info.param.pulled);
}

class DriverRemoval : public ::testing::TestWithParam<PullCase> {};

// Applications hold both cards, slot 2 powered up last; one card is taken out and put back.
TEST_P(DriverRemoval, IsReportedByTheExchangeAndTheUntouchedCardKeepsItsSession) {
    const int pulled = GetParam().pulled;
    const int other = 3 - pulled;
    Bench b(Reading(GetParam().reading));
    Learn_Slots(b.reader, Lun(1));
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    const int otherPowerUps = b.powerUps[other - 1];
    b.Fw().SetPresent(pulled, false);
    b.PollUntil(pulled, IFD_ICC_NOT_PRESENT, 3000);
    // At the latest the exchange, answered by the reader's report, says the card is gone.
    Bytes response;
    const RESPONSECODE sent = b.Send(pulled, Echo(4), &response);
    EXPECT_TRUE(sent == IFD_ICC_NOT_PRESENT || b.shownAbsent[pulled - 1] > 0) << sent;
    EXPECT_EQ(b.Presence(pulled), IFD_ICC_NOT_PRESENT);
    ASSERT_EQ(b.Send(other, Echo(4), &response), IFD_SUCCESS);
    EXPECT_EQ(response, Pattern(4));
    b.Fw().SetPresent(pulled, true);
    const int seenMs = b.PollUntil(pulled, IFD_ICC_PRESENT, 2000);
    EXPECT_GE(seenMs, 0) << "the card put back is not seen within 2 s";
    EXPECT_LE(seenMs, 2000);
    for (DWORD action : {DWORD{IFD_RESET}, DWORD{IFD_POWER_UP}}) {
        ASSERT_EQ(b.Power(pulled, action), IFD_SUCCESS);
        ASSERT_EQ(b.Send(pulled, Echo(4), &response), IFD_SUCCESS);
        EXPECT_EQ(response, Pattern(4));
    }
    b.PollUntil(other, IFD_ICC_NOT_PRESENT, 3000);
    ASSERT_EQ(b.Send(other, Echo(8), &response), IFD_SUCCESS);
    EXPECT_EQ(response, Pattern(8));
    EXPECT_EQ(b.shownAbsent[other - 1], 0) << "the card nobody touched was reported removed";
    EXPECT_EQ(b.powerUps[other - 1], otherPowerUps) << "the card nobody touched was powered up";
}

INSTANTIATE_TEST_SUITE_P(Readings, DriverRemoval, Both_Readings_Each_Slot(), Pull_Case_Name);

class DriverPresenceReading : public ::testing::TestWithParam<PullCase> {};

// pcscd powers up a card it was told of, which was taken out unpowered: the refused power-up
// shows the slot empty at once, and the card put back is seen within 2 s.
TEST_P(DriverPresenceReading, ARefusedPowerUpEmptiesTheSlot) {
    const int pulled = GetParam().pulled;
    Bench b(Reading(GetParam().reading));
    Learn_Slots(b.reader, Lun(1));
    ASSERT_EQ(b.Presence(pulled), IFD_ICC_PRESENT);
    b.Fw().SetPresent(pulled, false);
    EXPECT_EQ(b.Power(pulled, IFD_POWER_UP), IFD_ERROR_POWER_ACTION);
    EXPECT_EQ(b.Presence(pulled), IFD_ICC_NOT_PRESENT);
    b.Fw().SetPresent(pulled, true);
    const int seenMs = b.PollUntil(pulled, IFD_ICC_PRESENT, 2000);
    EXPECT_GE(seenMs, 0) << "the card put back is not seen within 2 s";
    ASSERT_EQ(b.Power(pulled, IFD_POWER_UP), IFD_SUCCESS);
    Bytes response;
    ASSERT_EQ(b.Send(pulled, Echo(4), &response), IFD_SUCCESS);
    EXPECT_EQ(b.shownAbsent[2 - pulled], 0) << "the other slot was reported empty";
}

// Here `pulled` is the empty slot.
TEST_P(DriverPresenceReading, AnEmptySlotIsNeverShownWithACard) {
    const int empty = GetParam().pulled;
    const int full = 3 - empty;
    emu::FirmwareConfig c = Reading(GetParam().reading);
    c.cards[empty - 1] = emu::CardProfile{};
    Bench b(c);
    Learn_Slots(b.reader, Lun(1));
    Bytes response;
    b.PollUntil(empty, IFD_ICC_PRESENT, 3000);
    ASSERT_EQ(b.Power(full, IFD_POWER_UP), IFD_SUCCESS);
    b.PollUntil(empty, IFD_ICC_PRESENT, 3000);
    ASSERT_EQ(b.Send(full, Echo(4), &response), IFD_SUCCESS);
    EXPECT_EQ(b.Power(empty, IFD_POWER_UP), IFD_ERROR_POWER_ACTION);
    b.PollUntil(empty, IFD_ICC_PRESENT, 3000);
    ASSERT_EQ(b.Power(full, IFD_POWER_DOWN), IFD_SUCCESS);
    b.PollUntil(empty, IFD_ICC_PRESENT, 3000);
    EXPECT_EQ(b.shownPresent[empty - 1], 0) << "the empty slot was shown with a card";
    EXPECT_EQ(b.shownAbsent[full - 1], 0) << "the card was reported removed";
}

INSTANTIATE_TEST_SUITE_P(Readings, DriverPresenceReading, Both_Readings_Each_Slot(),
                         Pull_Case_Name);

// Where the two slots differ, the driver learns what the card status speaks for, and then
// sees a powered card taken out without waiting for an exchange: slot 1's under the one
// reading, the slot last powered up under the other.
TEST(DriverPresence, TheReadingIsLearntWhereTheSlotsDiffer) {
    for (const auto reading : {emu::StatusSlot::Main, emu::StatusSlot::LastPoweredUp}) {
        SCOPED_TRACE(ReadingName(reading));
        // Only an empty slot 1 tells the first reading, only an empty slot 2 the second.
        const int watched = reading == emu::StatusSlot::Main ? 1 : 2;
        Bench b(Reading(reading));
        b.Fw().SetPresent(watched, false);
        Learn_Slots(b.reader, Lun(1));
        EXPECT_EQ(b.Presence(watched), IFD_ICC_NOT_PRESENT);
        b.Fw().SetPresent(watched, true);
        ASSERT_GE(b.PollUntil(watched, IFD_ICC_PRESENT, 2000), 0);
        ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
        ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
        b.Fw().SetPresent(watched, false);
        EXPECT_GE(b.PollUntil(watched, IFD_ICC_NOT_PRESENT, 400), 0);
        EXPECT_EQ(b.shownAbsent[2 - watched], 0);
        Bytes response;
        ASSERT_EQ(b.Send(3 - watched, Echo(4), &response), IFD_SUCCESS);
    }
}

// A slot whose power-up the reader refuses may hold a card it cannot use: its card status is
// no evidence of an empty slot, and nothing is learnt from it.
TEST(DriverPresence, AnUnusableCardTeachesNothing) {
    for (const auto reading : {emu::StatusSlot::Main, emu::StatusSlot::LastPoweredUp}) {
        SCOPED_TRACE(ReadingName(reading));
        emu::FirmwareConfig c = Reading(reading);
        c.cards[1] = emu::CardProfile{emu::CardKind::Memory, {}, *emu::MemoryCardId("A2131091")};
        Bench b(c);
        Learn_Slots(b.reader, Lun(1));
        b.PollUntil(1, IFD_ICC_NOT_PRESENT, 3000);
        EXPECT_EQ(b.reader.Reading, StatusReading::Unknown);
        EXPECT_EQ(b.shownAbsent[0], 0);
    }
}

// Taken out and put back between two exchanges, the card is unpowered: the application's
// session on it is over, so pcscd is told of a removal once and then of the card.
TEST(DriverPresence, ACardPutBackBetweenExchangesIsARemovalAndAnInsertion) {
    Bench b;
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    b.Fw().SetPresent(2, false);
    b.Fw().SetPresent(2, true);  // the reader answers 70 03: not powered
    Bytes response;
    EXPECT_EQ(b.Send(2, Echo(4), &response), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(b.Presence(2), IFD_ICC_NOT_PRESENT);
    EXPECT_GE(b.PollUntil(2, IFD_ICC_PRESENT, 2000), 0);
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Send(2, Echo(4), &response), IFD_SUCCESS);
    EXPECT_EQ(b.shownAbsent[0], 0);
}

TEST(DriverProtocol, OnlyTheProtocolTheAtrNames) {
    Bench b;
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    EXPECT_EQ(Set_Protocol(b.reader, Lun(1), SCARD_PROTOCOL_T0), IFD_SUCCESS);
    EXPECT_EQ(Set_Protocol(b.reader, Lun(1), SCARD_PROTOCOL_T1), IFD_PROTOCOL_NOT_SUPPORTED);
    EXPECT_EQ(Set_Protocol(b.reader, Lun(2), SCARD_PROTOCOL_T1), IFD_SUCCESS);
    EXPECT_EQ(Set_Protocol(b.reader, Lun(2), SCARD_PROTOCOL_T0), IFD_PROTOCOL_NOT_SUPPORTED);
}

TEST(DriverCapabilities, TheSlotThreadAndVendorTags) {
    Bench b;
    EXPECT_EQ(b.Capability(2, TAG_IFD_SLOTS_NUMBER), Bytes{2});
    EXPECT_EQ(b.Capability(2, TAG_IFD_SLOTNUM), Bytes{1});
    EXPECT_EQ(b.Capability(1, TAG_IFD_SLOT_THREAD_SAFE), Bytes{0});
    EXPECT_EQ(b.Capability(1, TAG_IFD_THREAD_SAFE), Bytes{1});
    EXPECT_EQ(b.Capability(1, TAG_IFD_SIMULTANEOUS_ACCESS), Bytes{kMaxReaders});
    const Bytes vendor = b.Capability(1, SCARD_ATTR_VENDOR_NAME);
    EXPECT_EQ(std::string(vendor.begin(), vendor.end()), std::string("qvreader", 9));
    const Bytes serial = b.Capability(1, SCARD_ATTR_VENDOR_IFD_SERIAL_NO);
    EXPECT_EQ(std::string(serial.begin(), serial.end()), std::string("qvreader:COM1", 14));
    EXPECT_EQ(b.Capability(1, SCARD_ATTR_VENDOR_IFD_VERSION).size(), sizeof(DWORD));
    EXPECT_TRUE(b.Capability(1, 0x12345678, IFD_ERROR_TAG).empty());
    EXPECT_TRUE(b.Capability(1, SCARD_ATTR_VENDOR_NAME, IFD_ERROR_INSUFFICIENT_BUFFER, 4).empty());
}

TEST(DriverControl, TheFeatureRequestHasNoneAndNothingElseIsSupported) {
    DWORD returned = 77;
    EXPECT_EQ(Control(0, CM_IOCTL_GET_FEATURE_REQUEST, &returned), IFD_SUCCESS);
    EXPECT_EQ(returned, 0u);
    returned = 77;
    EXPECT_EQ(Control(0, SCARD_CTL_CODE(1), &returned), IFD_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(returned, 0u);
}

struct NameCase {
    const char* name;
    const char* deviceName;
    bool accepted;
    std::int32_t port;
    const char* portName;
    bool byDevice;
};

class DeviceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, Parse) {
    const NameCase& c = GetParam();
    ReaderAddress a;
    std::string why;
    ASSERT_EQ(Parse_Device_Name(c.deviceName, &a, &why), c.accepted) << why;
    if (!c.accepted) {
        EXPECT_FALSE(why.empty());
        return;
    }
    EXPECT_EQ(a.Port, c.port);
    EXPECT_EQ(a.PortName, c.portName);
    EXPECT_EQ(a.ByDevice, c.byDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceNames,
    ::testing::Values(NameCase{"portCom2", "qvreader:COM2", true, 2, "COM2", false},
                      NameCase{"portAnyCase", "qvreader:qvusb3", true, -1, "QVUSB3", false},
                      NameCase{"firstUsbByNumber", "qvreader:QVUSB1", true, 5, "QVUSB1", false},
                      NameCase{"unknownPort", "qvreader:COM9", false, 0, "", false},
                      NameCase{"otherScheme", "usb:1234/5678", false, 0, "", false},
                      NameCase{"ttyPath", "/dev/null", true, 1, "COM1", true},
                      NameCase{"noSuchFile", "/nonexistent/tty", false, 0, "", false},
                      NameCase{"notADevice", "/", false, 0, "", false},
                      NameCase{"empty", "", false, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceNames, ChannelIdIsThePortNumber) {
    ReaderAddress a;
    std::string why;
    ASSERT_TRUE(Parse_Channel(3, &a, &why));
    EXPECT_EQ(a.Port, 3);
    EXPECT_FALSE(Parse_Channel(0x80000000u, &a, &why));
    // Wider than 32 bits, and port 3 in its low ones: no port at all.
    EXPECT_FALSE(Parse_Channel((std::uint64_t{1} << 32) | 3u, &a, &why));
    EXPECT_FALSE(Parse_Device_Name(nullptr, &a, &why));
}

TEST(ReaderTable, ASlotTheReaderLacksOpensNothing) {
    EXPECT_EQ(Open_Channel(0x00050002u, Com1()), OpenResult::Refused);
    EXPECT_EQ(Find_Reader(0x00050000u), nullptr);
    EXPECT_FALSE(Close_Channel(0x00050000u));
}

}  // namespace
}  // namespace qv::pcsc

namespace qv::pcsc {
namespace {

// PC/SC carries each APDU as the application built it: a T=1 card strict about cases takes
// every write, a SELECT that wants no data, and gives the written bytes back.
TEST(DriverTransmit, AStrictT1CardTakesEveryWrite) {
    emu::FirmwareConfig c;
    c.cards[1].strict = true;
    Bench b(c);
    ASSERT_EQ(b.Power(2, IFD_POWER_UP), IFD_SUCCESS);
    const Bytes ok = {0x90, 0x00};
    Bytes response;
    Bytes selectDf = {0x00, emu::app::kInsSelect, emu::app::kSelectByAid, emu::app::kSelectNoData,
                      sizeof emu::app::kAid};
    selectDf.insert(selectDf.end(), std::begin(emu::app::kAid), std::end(emu::app::kAid));
    ASSERT_EQ(b.Send(2, selectDf, &response), IFD_SUCCESS);
    EXPECT_EQ(response, ok);
    ASSERT_EQ(b.Send(2, {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x01, 0x02}, &response), IFD_SUCCESS);
    EXPECT_EQ(response, ok);
    // The 300-byte file in writes of 255 and 45 bytes.
    Bytes file(300);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t offset : {0u, 255u}) {
        const std::size_t n = std::min<std::size_t>(255, file.size() - offset);
        Bytes update = {0x00, 0xD6, static_cast<std::uint8_t>(offset >> 8),
                        static_cast<std::uint8_t>(offset & 0xFF), static_cast<std::uint8_t>(n)};
        update.insert(update.end(), file.begin() + offset, file.begin() + offset + n);
        ASSERT_EQ(b.Send(2, update, &response), IFD_SUCCESS);
        EXPECT_EQ(response, ok) << "the write at " << offset;
    }
    ASSERT_EQ(b.Send(2, {0x00, 0xB0, 0x00, 0x00, 0xFF}, &response), IFD_SUCCESS);
    Bytes want(file.begin(), file.begin() + 255);
    want.insert(want.end(), ok.begin(), ok.end());
    EXPECT_EQ(response, want);
    ASSERT_EQ(b.Send(2, {0x00, 0xB0, 0x00, 0xFF, 0x2D}, &response), IFD_SUCCESS);
    want.assign(file.begin() + 255, file.end());
    want.insert(want.end(), ok.begin(), ok.end());
    EXPECT_EQ(response, want);
}

}  // namespace
}  // namespace qv::pcsc
