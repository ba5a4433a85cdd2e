// The fault matrix: every call that talks to the reader against every fault the emulated
// reader and its line can show, for the whole call. Each call gives its documented result
// within its bound of virtual time, and once the fault has cleared the call works again (for
// the card calls after a fresh power-up). docs/reliability.md carries the same table.
#include "call_bounds.h"
#include "echo_model.h"
#include "qvreader/qvreader.h"

namespace qv::integration {
namespace {

// Runs one parameterised test per row of kMatrix, on a fresh bench wired for the row's call.
// Prepare gets the reader ready while it is still healthy, SetFault(true) breaks it, and Run makes
// the one call that is timed on the simulated clock. The result is compared with the row and the
// time with Bound; then SetFault(false) and ExpectRecovery make the same call again and want
// QV_OK. The helpers read the row through GetParam(), so a new Call or Fault needs a case in each
// switch, a name in NameOf and its rows in the table.
enum class Call { InitComSerial, InitComUsb, PowerUp, CardInsert, PowerDown, ApduT0, ApduT1 };

// Silence to Endless are faults the emulated firmware plays in its replies. Removed changes the
// card slots, and the last three act on the simulated serial or USB device instead. NameOf indexes
// by position, so the order here is the order of its names.
enum class Fault {
    Silence,
    Junk,
    BadSum,
    Gap,
    NoBlock,
    WrongNs,
    Endless,
    Removed,
    BaudMismatch,
    LineError,
    DeviceGone,
};

const char* NameOf(Call c) {
    // Indexed by the enumerator's value: PowerDown is 4 and picks the fifth name. An enumerator
    // added without its name at the same place shifts the names or reads past the end.
    static const char* const names[] = {"InitComSerial", "InitComUsb", "PowerUp", "CardInsert",
                                        "PowerDown",     "ApduT0",     "ApduT1"};
    return names[static_cast<int>(c)];
}
const char* NameOf(Fault f) {
    static const char* const names[] = {"Silence", "Junk",      "BadSum",    "Gap",
                                        "NoBlock", "WrongNs",   "Endless",   "Removed",
                                        "Baud",    "LineError", "DeviceGone"};
    return names[static_cast<int>(f)];
}

// The card calls run over serial only; InitComUsb is the one call here that gets a USB bench.
Wire WireOf(Call c) {
    return c == Call::InitComUsb ? Wire::Usb : Wire::Serial;
}
// Must pick the same line as WireOf, or a call would be held to the time bound of the other wire.
bounds::Line LineOf(Call c) {
    return c == Call::InitComUsb ? bounds::Line::Usb : bounds::Line::Serial;
}
// The interface whose card the call works with: the T=1 card sits in the second slot.
std::int32_t IfdOf(Call c) {
    return c == Call::ApduT1 ? 1 : 0;
}
// The opening calls differ from the rest twice: Prepare must leave the port closed for them, and
// recovery closes the port instead of powering a card.
bool IsInitCom(Call c) {
    return c == Call::InitComSerial || c == Call::InitComUsb;
}

struct Row {
    Call call;
    Fault fault;
    ResultCode result;
};

// Case 4 with Lc 8 and Le 8, so the command carries data and asks for data back.
const EchoCommand kProbe = {4, 8, 8};

class FaultMatrixTest : public ::testing::TestWithParam<Row> {
  protected:
    // The wire is fixed at construction, so exactly one of bench_.serial and bench_.usb is set for
    // the whole test; SetFault and ExpectRecovery test those pointers.
    FaultMatrixTest() : bench_({}, WireOf(GetParam().call)) {}

    // Brings the reader to where the call starts: open, and the card powered for the calls
    // after the power-up.
    void Prepare() {
        const Call c = GetParam().call;
        if (IsInitCom(c)) return;
        ASSERT_EQ(bench_.Open(), QV_OK);
        if (c == Call::PowerUp) {
            // ICC_Power_Up takes no interface, so it has to be selected first. The card stays
            // unpowered because the power-up itself is the call under test.
            ASSERT_EQ(Set_IFD(bench_.lib, IfdOf(c)), QV_OK);
            return;
        }
        Bytes atr;
        ASSERT_EQ(bench_.PowerUp(IfdOf(c), &atr), QV_OK);
    }

    // Makes the row's call and keeps only its result code; the output goes to local buffers. It
    // runs once under the fault and once after it, so it relies on Prepare or ExpectRecovery for
    // the open port, the selected interface and the powered card.
    ResultCode Run() {
        ReaderBench& b = bench_;
        switch (GetParam().call) {
            case Call::InitComSerial:
                return InitCom(b.lib, kSerialPort, 0);
            case Call::InitComUsb:
                return InitCom(b.lib, kUsbPort, 0);
            case Call::PowerUp: {
                std::uint8_t answer[kAtrBufferSize];
                std::int32_t length = 0;
                return ICC_Power_Up(b.lib, answer, &length);
            }
            case Call::CardInsert: {
                std::uint8_t present = 0;
                return Check_Card_Insert(b.lib, &present);
            }
            case Call::PowerDown:
                return ICC_Power_Down(b.lib);
            case Call::ApduT0:
            // Both protocols share this code: the interface selected beforehand decides which card
            // answers.
            case Call::ApduT1: {
                Bytes response;
                return b.Apdu(BuildEcho(kProbe), &response);
            }
        }
        return -9999;
    }

    // Called after Run has returned, so the response time-out used for the power-up is the one the
    // library holds by then.
    bounds::Ms Bound() {
        const Call c = GetParam().call;
        const bounds::Line line = LineOf(c);
        switch (c) {
            case Call::InitComSerial:
            case Call::InitComUsb:
                return bounds::InitComMs(line, usbOpenTimeoutMs_);
            case Call::PowerUp:
                return bounds::PowerUpMs(line, bench_.lib.rs.ResponseTimeoutMs);
            case Call::CardInsert:
                return bounds::CheckCardInsertMs(line);
            case Call::PowerDown:
                return bounds::PowerDownMs(line);
            case Call::ApduT0:
                return bounds::ExchangeT0Ms(line);
            case Call::ApduT1:
                return bounds::ExchangeT1Ms(line);
        }
        return 0;
    }

    void SetFault(bool on) {
        ReaderBench& b = bench_;
        emu::Firmware& fw = b.firmware();
        const Fault f = GetParam().fault;
        const auto emulated = [&](emu::FaultKind kind, std::uint32_t value) {
            // The fault starts with the next frame the reader hears and has no end until it is
            // cleared. After 5 frames of preparation it begins at frame 6, so the setup is
            // untouched and every retry within the call meets it.
            if (on) fw.Faults().Add({kind, value, fw.FramesHeard() + 1, 0});
        };
        // Clearing ends the firmware faults, but the switch still runs when switching off: the
        // slots and the device flags have to be put back by their own cases.
        if (!on) fw.Faults().Clear();
        switch (f) {
            case Fault::Silence:
                emulated(emu::FaultKind::Silence, 0);
                break;
            case Fault::Junk:
                // Enough junk to lose the reply: in fault_test.cpp a T=0 exchange still succeeds
                // behind 98 bytes and gives QV_NO_START_BYTE at 99.
                emulated(emu::FaultKind::Junk, 120);
                break;
            case Fault::BadSum:
                emulated(emu::FaultKind::BadSum, 0);
                break;
            case Fault::Gap:
                emulated(emu::FaultKind::Gap, 60);
                break;
            case Fault::NoBlock:
                emulated(emu::FaultKind::NoBlock, 0x07);
                break;
            case Fault::WrongNs:
                emulated(emu::FaultKind::WrongNs, 0);
                break;
            case Fault::Endless:
                emulated(emu::FaultKind::Endless, 0);
                break;
            case Fault::Removed:
                // Slots 1 and 2 hold the cards of interfaces 0 and 1. Both are emptied, so the
                // row's card is gone whichever interface the call uses.
                fw.SetPresent(1, !on);
                fw.SetPresent(2, !on);
                break;
            // There is no rate to disturb on USB, so this does nothing there and the InitComUsb
            // row expects QV_OK.
            case Fault::BaudMismatch:
                // The reader hears the host at another rate than its own.
                if (b.serial) b.serial->heardAsBaud = on ? 1200 : 0;
                break;
            case Fault::LineError:
                if (b.serial) {
                    b.serial->failEveryRead = on;
                    b.serial->failNextReadFlags = kCeFrame;
                } else {
                    b.usb->failEveryRead = on;
                }
                break;
            case Fault::DeviceGone:
                // A port that is already open fails differently from one being opened: the card
                // calls expect QV_PORT_SETTINGS, InitCom expects QV_OPEN_FAILED.
                if (b.serial) b.serial->gone = on;
                if (b.usb) b.usb->gone = on;
                break;
        }
    }

    // The call works again once the fault has gone: InitCom after the port was closed, the
    // card calls after a fresh power-up.
    void ExpectRecovery() {
        ReaderBench& b = bench_;
        const Call c = GetParam().call;
        // A reply cut in two reaches the USB driver as two frames; what the reader sent during
        // the fault stays queued in the driver, which has no purge.
        if (b.usb) b.usb->rx.clear();
        if (IsInitCom(c)) {
            // The result is not checked, since rows arrive here after a failed InitCom as well as
            // after one that left the port open.
            CloseCom(b.lib);
            EXPECT_EQ(Run(), QV_OK) << "InitCom once the fault has cleared";
            return;
        }
        Bytes atr;
        // Selects the interface and powers the card, which a removal or a power-down under the
        // fault may have left unpowered. A PowerUp row therefore powers the card twice, here and
        // in Run.
        ASSERT_EQ(b.PowerUp(IfdOf(c), &atr), QV_OK) << "power-up once the fault has cleared";
        EXPECT_EQ(Run(), QV_OK) << "the call once the fault has cleared";
    }

    ReaderBench bench_;
    // Stays 0 on serial.
    std::uint32_t usbOpenTimeoutMs_ = 0;
};

TEST_P(FaultMatrixTest, DocumentedResultWithinTheBoundThenWorksAgain) {
    const Row& row = GetParam();
    Prepare();
    // A failed ASSERT in Prepare only leaves Prepare, so without this check the fault would be
    // tried on a reader that never got ready.
    if (HasFatalFailure()) return;
    // Taken before the call, so the bound rests on the driver's time-out as InitCom found it.
    if (bench_.usb) usbOpenTimeoutMs_ = bench_.usb->readTimeoutMs;
    SetFault(true);
    const std::uint64_t start = bench_.os.NowMs();
    const ResultCode r = Run();
    const std::uint64_t elapsed = bench_.os.NowMs() - start;
    // EXPECT rather than ASSERT, so a wrong result or a late return still lets the recovery be
    // tried.
    EXPECT_EQ(r, row.result);
    EXPECT_LE(elapsed, Bound()) << "virtual ms";
    SetFault(false);
    ExpectRecovery();
}

// 7 calls by 11 faults, 77 rows; nothing checks that a pair is missing. NoBlock, WrongNs and
// Endless concern T=1 blocks, so the calls other than ApduT1 expect QV_OK under them. CardInsert
// with the card removed is also QV_OK, because an empty slot is an answer and not an error.
constexpr Row kMatrix[] = {
    {Call::InitComSerial, Fault::Silence, QV_NO_ANSWER},
    {Call::InitComSerial, Fault::Junk, QV_NO_ANSWER},
    {Call::InitComSerial, Fault::BadSum, QV_NO_ANSWER},
    {Call::InitComSerial, Fault::Gap, QV_NO_ANSWER},
    {Call::InitComSerial, Fault::NoBlock, QV_OK},
    {Call::InitComSerial, Fault::WrongNs, QV_OK},
    {Call::InitComSerial, Fault::Endless, QV_OK},
    {Call::InitComSerial, Fault::Removed, QV_OK},
    {Call::InitComSerial, Fault::BaudMismatch, QV_NO_ANSWER},
    {Call::InitComSerial, Fault::LineError, QV_NO_ANSWER},
    {Call::InitComSerial, Fault::DeviceGone, QV_OPEN_FAILED},
    {Call::InitComUsb, Fault::Silence, QV_USB_SHORT_READ},
    {Call::InitComUsb, Fault::Junk, QV_NO_START_BYTE},
    {Call::InitComUsb, Fault::BadSum, QV_BAD_CHECKSUM},
    {Call::InitComUsb, Fault::Gap, QV_REPLY_TIMEOUT},
    {Call::InitComUsb, Fault::NoBlock, QV_OK},
    {Call::InitComUsb, Fault::WrongNs, QV_OK},
    {Call::InitComUsb, Fault::Endless, QV_OK},
    {Call::InitComUsb, Fault::Removed, QV_OK},
    {Call::InitComUsb, Fault::BaudMismatch, QV_OK},
    {Call::InitComUsb, Fault::LineError, QV_USB_READ_FAILED},
    {Call::InitComUsb, Fault::DeviceGone, QV_OPEN_FAILED},
    {Call::PowerUp, Fault::Silence, QV_REPLY_TIMEOUT},
    {Call::PowerUp, Fault::Junk, QV_NO_START_BYTE},
    {Call::PowerUp, Fault::BadSum, QV_BAD_CHECKSUM},
    {Call::PowerUp, Fault::Gap, QV_BAD_CHECKSUM},
    {Call::PowerUp, Fault::NoBlock, QV_OK},
    {Call::PowerUp, Fault::WrongNs, QV_OK},
    {Call::PowerUp, Fault::Endless, QV_OK},
    {Call::PowerUp, Fault::Removed, QV_STATUS_WORD},
    {Call::PowerUp, Fault::BaudMismatch, QV_REPLY_TIMEOUT},
    {Call::PowerUp, Fault::LineError, QV_SERIAL_FRAMING},
    {Call::PowerUp, Fault::DeviceGone, QV_PORT_SETTINGS},
    {Call::CardInsert, Fault::Silence, QV_REPLY_TIMEOUT},
    {Call::CardInsert, Fault::Junk, QV_NO_START_BYTE},
    {Call::CardInsert, Fault::BadSum, QV_BAD_CHECKSUM},
    {Call::CardInsert, Fault::Gap, QV_BAD_CHECKSUM},
    {Call::CardInsert, Fault::NoBlock, QV_OK},
    {Call::CardInsert, Fault::WrongNs, QV_OK},
    {Call::CardInsert, Fault::Endless, QV_OK},
    {Call::CardInsert, Fault::Removed, QV_OK},
    {Call::CardInsert, Fault::BaudMismatch, QV_REPLY_TIMEOUT},
    {Call::CardInsert, Fault::LineError, QV_SERIAL_FRAMING},
    {Call::CardInsert, Fault::DeviceGone, QV_PORT_SETTINGS},
    {Call::PowerDown, Fault::Silence, QV_REPLY_TIMEOUT},
    {Call::PowerDown, Fault::Junk, QV_NO_START_BYTE},
    {Call::PowerDown, Fault::BadSum, QV_BAD_CHECKSUM},
    {Call::PowerDown, Fault::Gap, QV_BAD_CHECKSUM},
    {Call::PowerDown, Fault::NoBlock, QV_OK},
    {Call::PowerDown, Fault::WrongNs, QV_OK},
    {Call::PowerDown, Fault::Endless, QV_OK},
    {Call::PowerDown, Fault::Removed, QV_OK},
    {Call::PowerDown, Fault::BaudMismatch, QV_REPLY_TIMEOUT},
    {Call::PowerDown, Fault::LineError, QV_SERIAL_FRAMING},
    {Call::PowerDown, Fault::DeviceGone, QV_PORT_SETTINGS},
    {Call::ApduT0, Fault::Silence, QV_REPLY_TIMEOUT},
    {Call::ApduT0, Fault::Junk, QV_NO_START_BYTE},
    {Call::ApduT0, Fault::BadSum, QV_BAD_CHECKSUM},
    {Call::ApduT0, Fault::Gap, QV_REPLY_TIMEOUT},
    {Call::ApduT0, Fault::NoBlock, QV_OK},
    {Call::ApduT0, Fault::WrongNs, QV_OK},
    {Call::ApduT0, Fault::Endless, QV_OK},
    {Call::ApduT0, Fault::Removed, QV_STATUS_WORD},
    {Call::ApduT0, Fault::BaudMismatch, QV_REPLY_TIMEOUT},
    {Call::ApduT0, Fault::LineError, QV_SERIAL_FRAMING},
    {Call::ApduT0, Fault::DeviceGone, QV_PORT_SETTINGS},
    {Call::ApduT1, Fault::Silence, QV_REPLY_TIMEOUT},
    {Call::ApduT1, Fault::Junk, QV_NO_START_BYTE},
    {Call::ApduT1, Fault::BadSum, QV_BAD_CHECKSUM},
    {Call::ApduT1, Fault::Gap, QV_T1_FAILED},
    {Call::ApduT1, Fault::NoBlock, QV_STATUS_WORD},
    {Call::ApduT1, Fault::WrongNs, QV_OK},
    {Call::ApduT1, Fault::Endless, QV_T1_FAILED},
    {Call::ApduT1, Fault::Removed, QV_STATUS_WORD},
    {Call::ApduT1, Fault::BaudMismatch, QV_REPLY_TIMEOUT},
    {Call::ApduT1, Fault::LineError, QV_SERIAL_FRAMING},
    {Call::ApduT1, Fault::DeviceGone, QV_PORT_SETTINGS},
};

INSTANTIATE_TEST_SUITE_P(EveryCallEveryFault, FaultMatrixTest, ::testing::ValuesIn(kMatrix),
                         [](const auto& info) {
                             // Gives names such as ApduT1_WrongNs. GoogleTest refuses duplicates,
                             // so a pair may appear only once in the table.
                             return std::string(NameOf(info.param.call)) + "_" +
                                    NameOf(info.param.fault);
                         });

}  // namespace
}  // namespace qv::integration
