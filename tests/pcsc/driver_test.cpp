// The driver's operations on a reader over SimOs with the emulator behind COM1, in virtual
// time: what pcscd is told about power, presence, exchanges and capabilities.
#include <gtest/gtest.h>

#include <pcsclite.h>
#include <reader.h>

#include <algorithm>
#include <cstdio>
#include <string>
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
    }
    sim::SimOs os;
    emu::EmulatorPeer peer;
    Reader reader{0, Com1(), os};

    emu::Firmware& Fw() { return peer.firmware(); }
    RESPONSECODE Presence(int slot) { return Slot_Presence(reader, Lun(slot), slot); }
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
    EXPECT_EQ(b.Send(1, Echo(4), &response), IFD_COMMUNICATION_ERROR);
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

TEST(DriverPresence, NoCardIsReportedThatTheReaderHasNotReportedOrPowered) {
    Bench b;
    // Slot 1's card in use: the card status watches it, and slot 2 is not powered up behind
    // it. Nothing has been heard of slot 2's card yet.
    ASSERT_EQ(b.Power(1, IFD_POWER_UP), IFD_SUCCESS);
    EXPECT_EQ(b.Presence(2), IFD_ICC_NOT_PRESENT);
    EXPECT_FALSE(b.Fw().Powered(2));
    // Once slot 1's card is switched off, slot 2 is asked.
    ASSERT_EQ(b.Power(1, IFD_POWER_DOWN), IFD_SUCCESS);
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);
    EXPECT_FALSE(b.Fw().Powered(2));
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

TEST(DriverPresence, TheOtherSlotIsAskedAgainOnlyEveryTwoSeconds) {
    Bench b;
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);  // powered up to learn; the status is slot 1's
    EXPECT_EQ(b.Presence(2), IFD_ICC_PRESENT);  // the same; the status is slot 2's now
    b.Fw().SetPresent(1, false);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT) << "the reader's last word stands";
    b.os.AdvanceUs(2'000'000);
    EXPECT_EQ(b.Presence(1), IFD_ICC_NOT_PRESENT);
    b.Fw().SetPresent(2, false);
    EXPECT_EQ(b.Presence(2), IFD_ICC_NOT_PRESENT) << "its probe was due too";
}

TEST(DriverPresence, ASilentReaderIsAnErrorUntilItIsOpenedAgain) {
    Bench b;
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
    b.Fw().FaultNext(emu::FaultKind::Silence, 3);  // the card status and its two retries
    EXPECT_EQ(b.Presence(1), IFD_COMMUNICATION_ERROR);
    EXPECT_TRUE(b.reader.Lost);
    EXPECT_EQ(b.Presence(1), IFD_ICC_PRESENT);
    EXPECT_FALSE(b.reader.Lost);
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
