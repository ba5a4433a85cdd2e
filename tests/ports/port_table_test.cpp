// Opening a reader's device, and the life of the port table: several ports open at once,
// closing the current one, making a saved slot current again.
#include <gtest/gtest.h>

#include "ports/ports.h"
#include "sim_fixture.h"

namespace qv::test {
namespace {

// Share mode 0 makes a second open fail while the first handle lives. A successful open writes the
// handle and transport kind twice, into the working state and into the table slot.
TEST(OpenPort, SerialPortIsOpenedWithoutSharing) {
    Bench b{Wire::Serial};
    ASSERT_EQ(b.Open(), QV_OK);
    EXPECT_EQ(b.serial->lastShareMode, 0u);
    EXPECT_EQ(b.serial->lastFlags, 0u);
    EXPECT_NE(b.rs().PortHandle, kNullHandle);
    EXPECT_EQ(b.Slot().PortHandle, b.rs().PortHandle);
    EXPECT_EQ(b.rs().TransportKind, kTransportSerial);
    EXPECT_EQ(b.Slot().TransportKind, kTransportSerial);

    // Another program, or this one again, cannot have the port while it is held.
    Library other{b.os};
    // A second Library on the same simulated system has its own table but meets the same device.
    // Its failed open leaves its slot empty.
    EXPECT_EQ(OpenSlot(other, kCom1Slot), QV_OPEN_FAILED);
    EXPECT_EQ(other.rs.PortHandle, kNullHandle);
    EXPECT_EQ(other.Slot(kCom1Slot).PortHandle, kNullHandle);
    EXPECT_EQ(other.Slot(kCom1Slot).TransportKind, kTransportNone);
    // Noted before the next attempt, because a failed open nulls the handle in the working state
    // while the slot goes on holding the one still open.
    const Handle held = b.rs().PortHandle;
    EXPECT_EQ(b.Open(), QV_OPEN_FAILED);
    EXPECT_EQ(b.rs().PortHandle, kNullHandle);
    EXPECT_EQ(b.Slot().PortHandle, held);
    EXPECT_EQ(b.serial->opens, 1);
}

TEST(OpenPort, UsbDeviceIsOpenedSharedWithNormalAttribute) {
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    // Sharing lets a second Library open the device while the first holds it, where the serial
    // port refuses.
    EXPECT_EQ(b.usb->lastShareMode, kFileShareRead | kFileShareWrite);
    EXPECT_EQ(b.usb->lastFlags, kFileAttributeNormal);
    EXPECT_EQ(b.rs().TransportKind, kTransportUsb);
    EXPECT_EQ(b.Slot().TransportKind, kTransportUsb);
    EXPECT_EQ(b.Slot().PortHandle, b.rs().PortHandle);
    Library other{b.os};
    EXPECT_EQ(OpenSlot(other, kUsb1Slot), QV_OK);
    EXPECT_EQ(b.usb->opens, 2);
}

TEST(OpenPort, SerialLineIs8N1AtCurrentBaudWithOtherSettingsKept) {
    Bench b{Wire::Serial};
    b.rs().CurrentBaud = 19200;
    // Read before opening, because the open changes this same settings record; an equal value
    // afterwards shows that flow control was carried over.
    const std::uint32_t flowControl = b.serial->settings.FlowControl;
    ASSERT_EQ(b.Open(), QV_OK);
    const LineSettings& line = b.serial->settings;
    EXPECT_EQ(line.BaudRate, 19200u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, kNoParity);
    EXPECT_EQ(line.StopBits, kOneStopBit);
    EXPECT_EQ(line.FlowControl, flowControl);
    EXPECT_EQ(b.serial->inQueue, 270u);
    EXPECT_EQ(b.serial->outQueue, 270u);
    // As Windows counts these, a transfer may take the multiplier times its byte count plus the
    // constant: writing 10 bytes allows 2 * 10 + 20 = 40 ms.
    const CommTimeouts& t = b.serial->timeouts;
    EXPECT_EQ(t.ReadIntervalTimeout, 40u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, kOpenReadTimeoutMs);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 20u);
}

// The slot remembers the rate a serial port was opened at; a USB device has none.
TEST(OpenPort, SlotBaudIsStoredForSerialAndUntouchedForUsb) {
    for (const Wire w : {Wire::Serial, Wire::Usb}) {
        SCOPED_TRACE(WireName(w));
        Bench b{w};
        // Two different rates show what was written: the serial slot goes from 4800 to 38400,
        // while the USB slot stays at 4800.
        b.Slot().Baud = 4800;
        b.rs().CurrentBaud = 38400;
        ASSERT_EQ(b.Open(), QV_OK);
        EXPECT_EQ(b.Slot().Baud, w == Wire::Serial ? 38400u : 4800u);
        EXPECT_EQ(b.rs().CurrentBaud, 38400u);
    }
}

class OpenPortRefused : public ::testing::TestWithParam<SerialFault> {};

// The port opened but refused its state or time-outs: the handle is kept for the caller to
// release, and nothing of the port's rate is stored.
TEST_P(OpenPortRefused, Gives135WithTheHandleKept) {
    Bench b{Wire::Serial};
    b.Slot().Baud = 4800;
    // The parameter holds a pointer to one of the device's failure flags, and this sets that flag
    // on this device.
    b.serial->*GetParam().fault = true;
    EXPECT_EQ(b.Open(), QV_PORT_SETTINGS);
    EXPECT_NE(b.rs().PortHandle, kNullHandle);
    EXPECT_EQ(b.Slot().PortHandle, b.rs().PortHandle);
    EXPECT_EQ(b.rs().TransportKind, kTransportSerial);
    EXPECT_EQ(b.Slot().TransportKind, kTransportSerial);
    EXPECT_TRUE(b.serial->open);
    // The slot takes the rate after the settings calls have succeeded. PortOpen stays 0 though the
    // handle is held: having a handle does not yet make a slot an open port.
    EXPECT_EQ(b.Slot().Baud, 4800u);
    EXPECT_EQ(b.Slot().PortOpen, 0);

    // Release goes by the handle, since the slot's PortOpen is 0 here. Without this call the
    // device would stay open.
    EXPECT_EQ(Release_Port(b.lib), QV_OK);
    EXPECT_FALSE(b.serial->open);
    EXPECT_EQ(b.Slot().PortHandle, kNullHandle);
    EXPECT_EQ(b.Slot().TransportKind, kTransportNone);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, OpenPortRefused,
    ::testing::Values(SerialFault{"GetState", &sim::SerialDevice::failGetState},
                      SerialFault{"SetState", &sim::SerialDevice::failSetState},
                      SerialFault{"GetTimeouts", &sim::SerialDevice::failGetTimeouts},
                      SerialFault{"SetTimeouts", &sim::SerialDevice::failSetTimeouts}),
    RowName);

TEST(OpenPort, UnknownOpenKindOpensNothing) {
    for (const std::uint8_t kind : {0, 3}) {
        SCOPED_TRACE(kind);
        Bench b{Wire::Serial};
        // Open_Port is called directly, so the test sets the current index itself. Name and slot
        // belong to a plugged port, which leaves the kind as the reason for refusal.
        b.rs().CurrentPortIndex = kCom1Slot;
        EXPECT_EQ(Open_Port(b.lib, "COM1", kind, kCom1Slot, kOpenReadTimeoutMs), QV_BAD_ARGUMENT);
        EXPECT_EQ(b.serial->opens, 0);
        EXPECT_EQ(b.rs().PortHandle, kNullHandle);
        EXPECT_EQ(b.rs().TransportKind, kTransportNone);
        EXPECT_EQ(b.Slot().TransportKind, kTransportNone);
    }
}

TEST(OpenPort, AbsentOrFailingDeviceGives133AndLeavesTheSlot) {
    Bench b{Wire::Usb};
    b.usb->failOpen = true;
    b.rs().PortHandle = 0x42;  // whatever the previous reader left
    EXPECT_EQ(b.Open(), QV_OPEN_FAILED);
    EXPECT_EQ(b.rs().PortHandle, kNullHandle);
    EXPECT_EQ(b.Slot().PortHandle, kNullHandle);
    EXPECT_EQ(b.Slot().TransportKind, kTransportNone);
    EXPECT_EQ(OpenSlot(b.lib, 3), QV_OPEN_FAILED);  // nothing behind COM3
    EXPECT_EQ(b.lib.Slot(3).TransportKind, kTransportNone);
}

// COM1 and COM2 behind their own peers, both opened as the opening code opens them.
class PortTableLife : public ::testing::Test {
  protected:
    // Both slots are serial, so the tests drive com1 and com2; the last argument just gives Plug
    // its place for a USB device.
    void SetUp() override {
        Plug(os, kCom1Slot, &peer1, &com1, &unused);
        Plug(os, kCom2Slot, &peer2, &com2, &unused);
    }
    // COM2 is opened last and so becomes the current port, which the tests rely on. The return
    // type is void because ASSERT_EQ leaves the function with a plain return.
    void OpenBoth() {
        ASSERT_EQ(OpenSlot(lib, kCom1Slot), QV_OK);
        ASSERT_EQ(OpenSlot(lib, kCom2Slot), QV_OK);
    }
    sim::SimOs os;
    Library lib{os, SuiteReceiveMode()};
    sim::ScriptedPeer peer1, peer2;
    sim::SerialDevice* com1 = nullptr;
    sim::SerialDevice* com2 = nullptr;
    sim::UsbDevice* unused = nullptr;
};

TEST_F(PortTableLife, CloseComClosesOnlyTheCurrentPort) {
    OpenBoth();
    // Noted to compare with after COM2 is closed and again once COM1 is selected. The two handles
    // have to differ, or the checks on h1 could pass with the wrong port.
    const Handle h1 = lib.Slot(kCom1Slot).PortHandle;
    ASSERT_NE(h1, lib.Slot(kCom2Slot).PortHandle);
    EXPECT_EQ(lib.rs.CurrentPortIndex, kCom2Slot);

    EXPECT_EQ(CloseCom(lib), QV_OK);
    EXPECT_EQ(com2->closes, 1);
    EXPECT_EQ(com1->closes, 0);
    // The index goes on naming COM2 after its close: it tells which slot was chosen last, not
    // whether that slot is open.
    EXPECT_EQ(lib.rs.CurrentPortIndex, kCom2Slot);
    EXPECT_EQ(lib.rs.PortOpen, 0);
    EXPECT_EQ(lib.rs.PortHandle, kNullHandle);
    EXPECT_EQ(lib.rs.TransportKind, kTransportNone);
    EXPECT_EQ(lib.Slot(kCom2Slot).PortHandle, kNullHandle);
    EXPECT_EQ(lib.Slot(kCom2Slot).PortOpen, 0);
    EXPECT_EQ(lib.Slot(kCom2Slot).TransportKind, kTransportNone);
    EXPECT_EQ(lib.Slot(kCom1Slot).PortHandle, h1);
    EXPECT_EQ(lib.Slot(kCom1Slot).PortOpen, 1);
    EXPECT_EQ(lib.Slot(kCom1Slot).TransportKind, kTransportSerial);

    // COM1 becomes current again without being reopened, and its line carries the next frame.
    EXPECT_EQ(Select_Port_Slot(lib, kCom1Slot), QV_OK);
    EXPECT_EQ(lib.rs.PortHandle, h1);
    EXPECT_EQ(lib.rs.PortOpen, 1);
    EXPECT_EQ(lib.rs.TransportKind, kTransportSerial);
    EXPECT_EQ(lib.rs.CurrentPortIndex, kCom1Slot);
    EXPECT_EQ(com1->opens, 1);
    peer1.Silence();
    // The pointer skips the first three bytes of the ready-made frame, and the 4 bytes taken from
    // there agree with the 0x04 passed before.
    EXPECT_EQ(Send_Frame(lib, 0xF0, 0x00, 0x04, kLinkResetFrame.data() + 3, 4), QV_OK);
    EXPECT_EQ(peer1.heard.size(), 1u);
    EXPECT_TRUE(peer2.heard.empty());
}

// A failed open clears the slot that failed; the slot current before stays open in the table.
TEST_F(PortTableLife, FailedOpenReleasesOnlyTheFailingSlot) {
    ASSERT_EQ(OpenSlot(lib, kCom1Slot), QV_OK);
    com2->failSetTimeouts = true;
    ASSERT_EQ(OpenSlot(lib, kCom2Slot), QV_PORT_SETTINGS);
    EXPECT_EQ(Release_Port(lib), QV_OK);
    EXPECT_EQ(com2->closes, 1);
    EXPECT_EQ(lib.Slot(kCom2Slot).PortHandle, kNullHandle);
    // Releasing COM2 does not bring COM1 back into the working state. COM1's table entry keeps its
    // handle, from which a selection can restore it.
    EXPECT_EQ(lib.rs.PortOpen, 0);
    EXPECT_EQ(lib.rs.PortHandle, kNullHandle);
    EXPECT_EQ(lib.Slot(kCom1Slot).PortOpen, 1);
    EXPECT_NE(lib.Slot(kCom1Slot).PortHandle, kNullHandle);
    EXPECT_EQ(com1->closes, 0);
}

struct CardFieldsCase {
    const char* name;
    bool used;  // false: nothing was ever learnt on the slot
    std::uint8_t cardType;
    std::uint8_t useT1;
};

void PrintTo(const CardFieldsCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectPortSlot : public PortTableLife,
                       public ::testing::WithParamInterface<CardFieldsCase> {};

TEST_P(SelectPortSlot, RestoresTheSavedCardFields) {
    const CardFieldsCase& c = GetParam();
    OpenBoth();
    PortSlot& s1 = lib.Slot(kCom1Slot);
    // The two flags differ so that the result shows its source: card type 1 takes UseT1Type1 and
    // gives 1, type 14 takes UseT1Type14 and gives 2, type 3 takes neither and gives 0.
    if (c.used) {
        s1.CardType = c.cardType;
        s1.UseT1Type1 = 1;
        s1.UseT1Type14 = 2;
        s1.IFSC = 0xFE;
        s1.LastSW = 0x6A82;
    }
    s1.Baud = 4800;
    // What the other reader left in the state, and which no selection restores.
    ReaderState& rs = lib.rs;
    // Selection replaces the first four values and leaves the other five; the slot's Baud of 4800
    // is not loaded over 57600.
    rs.CardType = 9;
    rs.UseT1 = 7;
    rs.IFSC = 77;
    rs.LastSW = 0x1234;
    rs.CurrentBaud = 57600;
    rs.ResponseTimeoutMs = 4000;
    rs.IfdSelect = 1;
    rs.PowerUpMode = 2;
    rs.FrameAddr = 0xE0;

    EXPECT_EQ(Select_Port_Slot(lib, kCom1Slot), QV_OK);
    // A slot that was opened but learnt no card still holds zeros, and these are restored too, so
    // the other reader's 9, 7, 77 and 0x1234 do not linger.
    EXPECT_EQ(rs.CardType, c.used ? c.cardType : 0);
    EXPECT_EQ(rs.UseT1, c.useT1);
    EXPECT_EQ(rs.IFSC, c.used ? 0xFE : 0);
    EXPECT_EQ(rs.LastSW, c.used ? 0x6A82 : 0);
    EXPECT_EQ(rs.CurrentBaud, 57600u);
    EXPECT_EQ(rs.ResponseTimeoutMs, 4000u);
    EXPECT_EQ(rs.IfdSelect, 1);
    EXPECT_EQ(rs.PowerUpMode, 2);
    EXPECT_EQ(rs.FrameAddr, 0xE0);
}

INSTANTIATE_TEST_SUITE_P(PortTable, SelectPortSlot,
                         ::testing::Values(CardFieldsCase{"CardType1", true, 1, 1},
                                           CardFieldsCase{"CardType14", true, 14, 2},
                                           CardFieldsCase{"CardType3", true, 3, 0},
                                           CardFieldsCase{"NeverUsed", false, 0, 0}),
                         RowName);

TEST_F(PortTableLife, SlotNumbersOutsideOneToEightChangeNothing) {
    OpenBoth();
    // A copy, not a reference, so that a change made by a refused call would show. The slots tried
    // are the two neighbours of the range and -1, which the index holds before a first open.
    const ReaderState before = lib.rs;
    for (const int slot : {0, 9, -1}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(Select_Port_Slot(lib, slot), QV_BAD_ARGUMENT);
        EXPECT_EQ(lib.rs.CurrentPortIndex, before.CurrentPortIndex);
        EXPECT_EQ(lib.rs.PortHandle, before.PortHandle);
        EXPECT_EQ(lib.rs.PortOpen, before.PortOpen);
        EXPECT_EQ(lib.rs.CardType, before.CardType);
    }
}

TEST(CloseCom, BeforeAnyOpenClosesNothing) {
    sim::SimOs os;
    Library lib{os, SuiteReceiveMode()};
    lib.rs.LastResult = 7;
    EXPECT_EQ(CloseCom(lib), QV_OK);
    EXPECT_EQ(os.closeHandleCalls, 0);
    EXPECT_EQ(lib.rs.CurrentPortIndex, -1);
    EXPECT_EQ(lib.rs.LastResult, QV_OK);
}

TEST(CloseCom, TwiceClosesOnce) {
    Bench b;
    ASSERT_EQ(b.Open(), QV_OK);
    b.rs().LastResult = QV_REPLY_TIMEOUT;
    EXPECT_EQ(CloseCom(b.lib), QV_OK);
    EXPECT_EQ(b.os.closeHandleCalls, 1);
    EXPECT_FALSE(b.serial->open);
    // The first close left a null handle, so the second succeeds without a system call.
    EXPECT_EQ(CloseCom(b.lib), QV_OK);
    EXPECT_EQ(b.os.closeHandleCalls, 1);
    EXPECT_EQ(b.rs().LastResult, QV_OK);
    EXPECT_EQ(b.rs().CurrentPortIndex, kCom1Slot);
}

// A handle the system no longer knows is still cleared.
TEST(ReleasePort, IgnoresAFailingClose) {
    Bench b;
    b.rs().CurrentPortIndex = 3;
    // Written to both copies, as a real open leaves them. The simulated system did not issue
    // 0x4242, so the close fails; the count of 1 below shows that it was still attempted.
    b.rs().PortHandle = b.lib.Slot(3).PortHandle = 0x4242;
    b.rs().PortOpen = b.lib.Slot(3).PortOpen = 1;
    EXPECT_EQ(Release_Port(b.lib), QV_OK);
    EXPECT_EQ(b.os.closeHandleCalls, 1);
    EXPECT_EQ(b.rs().PortHandle, kNullHandle);
    EXPECT_EQ(b.lib.Slot(3).PortHandle, kNullHandle);
    EXPECT_EQ(b.lib.Slot(3).PortOpen, 0);
}

}  // namespace
}  // namespace qv::test
