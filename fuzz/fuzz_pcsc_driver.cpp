// The PC/SC driver's entry points as any caller may call them, on readers over SimOs: Luns of
// every width, tags, buffers of any room, null pointers, and sequences of open, power,
// exchange, presence and close across the slots of several readers, with cards taken out and
// put back, the reader's faults, the virtual clock moved on, and devices that go and come
// back. Checked: every result is one of the handler's codes; a length never exceeds the room
// the caller gave, is 0 after every failure, and no byte past it is written; a Lun that
// names no open channel opens, closes and changes nothing; and every channel the run opened
// closes again, leaving the table empty.
#include <reader.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "atr.h"
#include "card_app_layout.h"
#include "emulator_peer.h"
#include "fuzz_bench.h"
#include "ifd_api.h"
#include "reader_table.h"

// pcscd's log function: the driver logs into nothing here.
extern "C" void log_msg(const int, const char*, ...) {}

namespace qv::fuzz {
namespace {

using qv::pcsc::Find_Reader;
using qv::pcsc::Reader;
using qv::pcsc::ReaderAddress;

// Buffers are filled with this before a call, so that a changed byte past the returned length
// shows. Control also uses it as the starting count.
constexpr std::uint8_t kFill = 0xA5;
// Caps the work of one run, however long the input is.
constexpr int kMaxOps = 64;

// The last entries probe refusal: an unknown port, another scheme, an empty name and a null
// pointer. The model compares names exactly, so "qvreader:com2" counts as another device than
// "qvreader:COM2" on the same reader id.
const char* const kNames[] = {
    "qvreader:COM1", "qvreader:COM2", "qvreader:COM3", "qvreader:COM4", "qvreader:QVUSB1",
    "qvreader:com2", "qvreader:COM9", "usb:1234/5678", "",              nullptr,
};

// The first two ask for the ATR and must fail without an open channel; Get_Capability does not
// demand that of the others.
const DWORD kTags[] = {
    TAG_IFD_ATR,
    SCARD_ATTR_ATR_STRING,
    TAG_IFD_SLOTNUM,
    TAG_IFD_SLOTS_NUMBER,
    TAG_IFD_SLOT_THREAD_SAFE,
    TAG_IFD_THREAD_SAFE,
    TAG_IFD_SIMULTANEOUS_ACCESS,
    TAG_IFD_POLLING_THREAD_WITH_TIMEOUT,
    SCARD_ATTR_VENDOR_NAME,
    SCARD_ATTR_VENDOR_IFD_TYPE,
    SCARD_ATTR_VENDOR_IFD_VERSION,
    SCARD_ATTR_VENDOR_IFD_SERIAL_NO,
};

// The results a handler may give.
bool Handler_Code(RESPONSECODE r) {
    // This is the union for all handlers. Where an entry point has a narrower set, its own
    // function checks that too, as Presence does with three codes.
    switch (r) {
        case IFD_SUCCESS:
        case IFD_ERROR_TAG:
        case IFD_ERROR_NOT_SUPPORTED:
        case IFD_PROTOCOL_NOT_SUPPORTED:
        case IFD_ERROR_POWER_ACTION:
        case IFD_COMMUNICATION_ERROR:
        case IFD_RESPONSE_TIMEOUT:
        case IFD_NOT_SUPPORTED:
        case IFD_ICC_PRESENT:
        case IFD_ICC_NOT_PRESENT:
        case IFD_NO_SUCH_DEVICE:
        case IFD_ERROR_INSUFFICIENT_BUFFER:
            return true;
        default:
            return false;
    }
}

// The machine the readers stand on: one Os, as the native one is, with a reader emulator on
// COM1, COM2 (its slot 2 empty), COM3 (missing at first) and the first USB reader.
struct Machine {
    // The device order matters: World uses one index for both the peer and its device, with 0 to 2
    // for the serial ports and 3 for USB. The maker captures this machine, so readers opened
    // through it use its Os and must be closed before it goes.
    Machine() {
        serials[0] = &os.AddSerial("COM1", &peers[0]);
        serials[1] = &os.AddSerial("COM2", &peers[1]);
        serials[2] = &os.AddSerial("COM3", &peers[2]);
        serials[2]->gone = true;
        usb = &os.AddUsb("\\\\.\\QvUsbReader-0", &peers[3]);
        pcsc::Set_Reader_Maker([this](std::uint32_t id, const ReaderAddress& address) {
            return std::make_shared<Reader>(id, address, os);
        });
    }
    // Takes the maker back, since it holds a pointer to this object and would outlive it in the
    // driver.
    ~Machine() { pcsc::Set_Reader_Maker(nullptr); }

    // Gives COM2 a T=1 card in its first slot, so that the run meets that protocol as well as an
    // empty slot.
    static emu::FirmwareConfig T1_And_Empty() {
        emu::FirmwareConfig c;
        c.cards[0] = emu::CardProfile{emu::CardKind::T1, {}, {}};
        c.cards[1] = emu::CardProfile{};
        return c;
    }

    sim::SimOs os;
    emu::EmulatorPeer peers[4] = {emu::EmulatorPeer(), emu::EmulatorPeer(T1_And_Empty()),
                                  emu::EmulatorPeer(), emu::EmulatorPeer()};
    sim::SerialDevice* serials[3] = {};
    sim::UsbDevice* usb = nullptr;
};

// What the run believes is open: the 32-bit Luns of its channels, each reader's device, and
// every Lun that was ever open.
struct Model {
    // Changed just by opens and closes that succeed. A card or device taken away by World leaves
    // its channel open here, and the driver must agree.
    std::set<std::uint32_t> open;
    // Keyed by the upper 16 bits of the Lun. The entry lives as long as some slot of that reader
    // is open, after which the id may go to another device.
    std::map<std::uint32_t, std::string> devices;
    // Grows and never shrinks, so that Check_Table can ask for closed Luns too.
    std::set<std::uint32_t> seen;
};

// A Lun: mostly a reader id up to 31 and a slot field up to 3; a quarter are wider than 32
// bits, a quarter any 32 bits.
DWORD Pick_Lun(FuzzInput& in) {
    const std::uint8_t b = in.Byte();
    // The reader id goes in the upper half and the slot in the lower two bits: 0x07 gives reader
    // 1, slot 3, or 0x00010003.
    if (b < 0x80) return (static_cast<DWORD>(b >> 2) << 16) | (b & 3u);
    // Sets one bit from 32 to 63 and, by bit 5, the lowest one. 0xA1 gives bit 33 plus 1, which a
    // driver that cut the Lun to 32 bits would mistake for Lun 1. The shift needs a 64-bit DWORD.
    if (b < 0xC0) return (DWORD{1} << (32 + (b & 0x1Fu))) | ((b >> 5) & 1u);
    return in.U32();
}

bool Wide(DWORD lun) {
    // Widened first so that the comparison holds for a DWORD of either size; with 32 bits it is
    // false for any Lun.
    return static_cast<std::uint64_t>(lun) > 0xFFFFFFFFu;
}

std::uint32_t Narrow(DWORD lun) {
    // Drops the upper bits, so the result names a channel just when Wide is false.
    return static_cast<std::uint32_t>(lun);
}

bool Is_Open(const Model& m, DWORD lun) {
    // Wide is asked first; otherwise 0x200000001 would pass for an open Lun 1.
    return !Wide(lun) && m.open.count(Narrow(lun)) != 0;
}

// A length the caller passes, or none.
struct LengthArg {
    // Holds the room on the way in and the driver's count on the way out. When no pointer is given
    // the driver cannot change it, so it keeps the starting value and the length checks are
    // skipped or pass trivially.
    DWORD value = 0;
    bool given = true;
    PDWORD Pointer() { return given ? &value : nullptr; }
};

// A length out: within the room, and 0 after a failure.
void Check_Length_Out(RESPONSECODE r, const LengthArg& length, DWORD room, const char* what) {
    // Without a pointer the value is still the room, which would wrongly count as data after a
    // failure.
    if (!length.given) return;
    Check(length.value <= room, what);
    if (r != IFD_SUCCESS) Check(length.value == 0, "nothing handed back after a failure");
}

// Nothing written past the bytes the length counts.
void Check_Untouched_Past(const ExactBuffer& buffer, DWORD length) {
    // A length equal to the buffer's size leaves nothing to look at, so callers check the length
    // against the room as well.
    for (std::size_t i = length; i < buffer.size(); ++i)
        Check(buffer.data()[i] == kFill, "a byte written past the length handed back");
}

void Open_By_Name(FuzzInput& in, Model& m) {
    const DWORD lun = Pick_Lun(in);
    const char* name = kNames[in.Byte() % (sizeof kNames / sizeof kNames[0])];
    const RESPONSECODE r = IFDHCreateChannelByName(lun, const_cast<LPSTR>(name));
    Check(Handler_Code(r), "IFDHCreateChannelByName: a handler code");
    // No wide Lun may open, even where its lower 32 bits would name a valid slot.
    if (Wide(lun)) Check(r != IFD_SUCCESS, "a channel opened on a Lun wider than 32 bits");
    if (r == IFD_SUCCESS) {
        // The lower 16 bits are the slot, and a reader has slots 0 and 1. Pick_Lun also yields 2
        // and 3, which must be refused.
        Check((Narrow(lun) & 0xFFFFu) < 2, "a channel opened on a slot the reader lacks");
        const std::uint32_t id = Narrow(lun) >> 16;
        auto it = m.devices.find(id);
        // Slots of one reader id share a device: while reader 1 is open on COM1, its other slot
        // must not open under another name.
        Check(it == m.devices.end() || it->second == name,
              "a reader's slot opened on another device");
        m.devices[id] = name;
        m.open.insert(Narrow(lun));
    }
}

void Open_By_Channel(FuzzInput& in, Model& m) {
    const DWORD lun = Pick_Lun(in);
    const std::uint8_t b = in.Byte();
    // Mostly 0 to 9, so that valid channel numbers come up often, with 32-bit values for the rest.
    const DWORD channel = b < 0xF0 ? b % 10 : in.U32();
    const RESPONSECODE r = IFDHCreateChannel(lun, channel);
    Check(Handler_Code(r), "IFDHCreateChannel: a handler code");
    if (Wide(lun)) Check(r != IFD_SUCCESS, "a channel opened on a Lun wider than 32 bits");
    if (r == IFD_SUCCESS) {
        const std::uint32_t id = Narrow(lun) >> 16;
        m.devices[id] = "CHANNELID " + std::to_string(channel);
        m.open.insert(Narrow(lun));
    }
}

void Close(FuzzInput& in, Model& m) {
    const DWORD lun = Pick_Lun(in);
    // Read before the call, because the expected result depends on the state the close is about to
    // change.
    const bool open = Is_Open(m, lun);
    const RESPONSECODE r = IFDHCloseChannel(lun);
    // A wide Lun counts as not open, so it must give the communication error. A reader whose
    // device is gone must still close.
    Check(r == (open ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR),
          "a close succeeds exactly for an open channel");
    if (open) {
        m.open.erase(Narrow(lun));
        const std::uint32_t id = Narrow(lun) >> 16;
        bool any = false;
        // The device is forgotten with the reader's last slot. With 0x00010000 and 0x00010001
        // open, closing the first keeps reader 1's entry and closing the second drops it.
        for (std::uint32_t l : m.open)
            any = any || (l >> 16) == id;
        if (!any) m.devices.erase(id);
    }
}

void Get_Capability(FuzzInput& in, const Model& m) {
    const DWORD lun = Pick_Lun(in);
    const std::uint8_t t = in.Byte();
    const DWORD tag = t < 0xF0 ? kTags[t % (sizeof kTags / sizeof kTags[0])] : in.U32();
    const std::uint8_t flags = in.Byte();
    // From 0 to 255 bytes, so that the room is often too small for the value, or none at all.
    const DWORD room = in.Byte();
    ExactBuffer value(room, kFill);
    // Bit 0 of the flags withholds the length pointer and bit 1 the buffer, independently of each
    // other.
    LengthArg length{room, (flags & 1) == 0};
    const RESPONSECODE r =
        IFDHGetCapabilities(lun, tag, length.Pointer(), (flags & 2) ? nullptr : value.data());
    Check(Handler_Code(r), "IFDHGetCapabilities: a handler code");
    Check_Length_Out(r, length, room, "a capability longer than the room given");
    if (r == IFD_SUCCESS) Check_Untouched_Past(value, length.value);
    if (Wide(lun)) Check(r != IFD_SUCCESS, "a capability of a Lun wider than 32 bits");
    if ((tag == TAG_IFD_ATR || tag == SCARD_ATTR_ATR_STRING) && !Is_Open(m, lun))
        Check(r != IFD_SUCCESS, "an ATR of a channel not open");
}

void Set_Capability(FuzzInput& in) {
    const DWORD lun = Pick_Lun(in);
    UCHAR value[4] = {};
    Check(IFDHSetCapabilities(lun, in.U32(), in.Byte(), value) == IFD_ERROR_TAG,
          "nothing can be set");
}

void Set_Protocol(FuzzInput& in, const Model& m) {
    const DWORD lun = Pick_Lun(in);
    const std::uint8_t p = in.Byte();
    const DWORD protocol = p < 0xF0 ? p & 7u : in.U32();
    const RESPONSECODE r = IFDHSetProtocolParameters(lun, protocol, in.Byte(), 0, 0, 0);
    Check(Handler_Code(r), "IFDHSetProtocolParameters: a handler code");
    // Whatever protocol number is asked for, a missing channel decides the result.
    if (!Is_Open(m, lun)) Check(r == IFD_COMMUNICATION_ERROR, "a protocol of no channel");
}

void Power(FuzzInput& in, const Model& m) {
    const DWORD lun = Pick_Lun(in);
    const std::uint8_t a = in.Byte();
    // The low two bits choose; on 3 the byte itself is the action, so 0x07 asks for action 7.
    const DWORD actions[] = {IFD_POWER_UP, IFD_POWER_DOWN, IFD_RESET, a};
    const DWORD action = actions[a & 3];
    const std::uint8_t flags = in.Byte();
    // Goes up to seven bytes beyond MAX_ATR_SIZE, so both short and ample buffers occur.
    const DWORD room = in.Byte() % (MAX_ATR_SIZE + 8);
    ExactBuffer atr(room, kFill);
    LengthArg length{room, (flags & 1) == 0};
    const RESPONSECODE r =
        IFDHPowerICC(lun, action, (flags & 2) ? nullptr : atr.data(), length.Pointer());
    Check(Handler_Code(r), "IFDHPowerICC: a handler code");
    Check_Length_Out(r, length, room, "an ATR longer than the room given");
    // Holds for a power-up and a reset alike. It also means that neither may succeed when the
    // length pointer is null.
    if (r == IFD_SUCCESS && action != IFD_POWER_DOWN) {
        Check(length.given && length.value >= 2 && length.value <= MAX_ATR_SIZE,
              "a power-up gives an ATR");
        // These are the two initial characters of an ATR, for the direct and the inverse
        // convention.
        Check(atr.data()[0] == 0x3B || atr.data()[0] == 0x3F, "the ATR begins with TS");
    }
    if (r == IFD_SUCCESS && action == IFD_POWER_DOWN && length.given)
        Check(length.value == 0, "a power-down gives no ATR");
    // Checked after failures too: the length is then 0, so the whole buffer must be as it was
    // filled.
    if (length.given) Check_Untouched_Past(atr, length.value);
    if (!Is_Open(m, lun)) Check(r == IFD_COMMUNICATION_ERROR, "a power action on no channel");
}

void Transmit(FuzzInput& in, const Model& m) {
    const DWORD lun = Pick_Lun(in);
    const std::uint8_t kind = in.Byte();
    sim::Bytes apdu;
    // Half of the kinds send a well-formed echo command with a fuzzed last byte, so that exchanges
    // get through to the card; the others send up to 299 arbitrary bytes.
    if (kind < 0x80) {
        apdu = {0x00, emu::app::kInsEcho, 0x00, 0x00, in.Byte()};
    } else {
        const std::size_t n = in.U16() % 300;
        apdu = in.Take(n);
    }
    const std::uint8_t flags = in.Byte();
    const DWORD room = in.U16() % 600;
    // Exactly as large as the command, so that the sanitizer reports a read beyond it.
    ExactBuffer command(apdu.size(), 0);
    std::copy(apdu.begin(), apdu.end(), command.data());
    ExactBuffer response(room, kFill);
    LengthArg length{room, (flags & 1) == 0};
    // The header names T=0 whichever card is addressed, including the T=1 card on COM2.
    SCARD_IO_HEADER send{SCARD_PROTOCOL_T0, 8}, received{7, 7};
    const RESPONSECODE r = IFDHTransmitToICC(lun, send, (flags & 2) ? nullptr : command.data(),
                                             static_cast<DWORD>(apdu.size()),
                                             (flags & 4) ? nullptr : response.data(),
                                             length.Pointer(), (flags & 8) ? nullptr : &received);
    Check(Handler_Code(r), "IFDHTransmitToICC: a handler code");
    Check_Length_Out(r, length, room, "a response longer than the room given");
    if (r == IFD_SUCCESS) Check(length.value >= 2, "a response holds a status word");
    if (length.given) Check_Untouched_Past(response, length.value);
    // The missing channel outranks bad arguments: null pointers and empty commands must give this
    // same result.
    if (!Is_Open(m, lun)) Check(r == IFD_COMMUNICATION_ERROR, "an exchange on no channel");
}

void Control(FuzzInput& in, const Model& m) {
    const DWORD lun = Pick_Lun(in);
    const std::uint8_t c = in.Byte();
    // One byte serves twice: below 0x80 it picks the feature request, and its lowest bit withholds
    // the count pointer.
    const DWORD code = c < 0x80 ? CM_IOCTL_GET_FEATURE_REQUEST : in.U32();
    const sim::Bytes tx = in.Piece();
    ExactBuffer command(tx.size(), 0);
    std::copy(tx.begin(), tx.end(), command.data());
    const DWORD room = in.Byte();
    ExactBuffer rx(room, kFill);
    // Starts at a count that is not 0, so a failure that leaves it unwritten is caught below.
    LengthArg returned{kFill, (c & 1) == 0};
    const RESPONSECODE r = IFDHControl(lun, code, command.data(), static_cast<DWORD>(tx.size()),
                                       rx.data(), room, returned.Pointer());
    Check(Handler_Code(r), "IFDHControl: a handler code");
    if (returned.given) {
        Check(returned.value <= room, "control bytes beyond the room");
        if (r != IFD_SUCCESS) Check(returned.value == 0, "control bytes after a failure");
        Check_Untouched_Past(rx, returned.value);
    }
    if (!Is_Open(m, lun)) Check(r == IFD_COMMUNICATION_ERROR, "a control on no channel");
}

void Presence(FuzzInput& in, const Model& m) {
    const DWORD lun = Pick_Lun(in);
    const RESPONSECODE r = IFDHICCPresence(lun);
    // Narrower than Handler_Code: a reader that is gone must also be reported by one of these
    // three.
    Check(r == IFD_ICC_PRESENT || r == IFD_ICC_NOT_PRESENT || r == IFD_COMMUNICATION_ERROR,
          "IFDHICCPresence: present, not present or an error");
    if (!Is_Open(m, lun)) Check(r == IFD_COMMUNICATION_ERROR, "a presence of no channel");
}

// A hand at the readers: a card out or back, a fault for the next frames, time passing, a
// device gone or back.
void World(FuzzInput& in, Machine& machine) {
    const std::uint8_t what = in.Byte();
    const std::uint8_t arg = in.Byte();
    emu::Firmware& fw = machine.peers[arg & 3].firmware();
    switch (what % 4) {
        case 0: {
            // Bit 2 picks slot 1 or 2, and the card there is toggled: present becomes absent and
            // the reverse.
            const int slot = (arg >> 2) % 2 + 1;
            fw.SetPresent(slot, !fw.Present(slot));
            break;
        }
        case 1:
            // For arg 0x4D the peer is 1, the fault kind 19 % 11 = 8 and the count 2. The kind
            // stays within 0 to 10 and the count within 1 to 4.
            fw.FaultNext(static_cast<emu::FaultKind>((arg >> 2) % 11), (arg >> 6) + 1);
            break;
        case 2:
            // Steps of 50 ms, up to 12.75 s of virtual time.
            machine.os.AdvanceUs(std::uint64_t{arg} * 50'000);
            break;
        default:
            // Toggles the device, so COM3, gone at the start, can appear and others can vanish
            // while their channels are open.
            if ((arg & 3) < 3) {
                machine.serials[arg & 3]->gone = !machine.serials[arg & 3]->gone;
            } else {
                machine.usb->gone = !machine.usb->gone;
            }
            break;
    }
}

// The table holds exactly the channels the run believes open.
void Check_Table(const Model& m) {
    // Asks for Luns that were open at some time, so it catches a channel that survives its close
    // and one that is lost while open.
    for (std::uint32_t lun : m.seen)
        Check((Find_Reader(lun) != nullptr) == (m.open.count(lun) != 0),
              "the table's channels are the ones opened and not closed");
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv::fuzz;
    FuzzInput in(data, size);
    // Declared outside the block, while the machine lives inside it and goes once the channels are
    // closed.
    Model m;
    {
        Machine machine;
        for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
            const std::uint8_t kind = in.Byte();
            switch (kind % 11) {
                case 0: Open_By_Name(in, m); break;
                case 1: Open_By_Channel(in, m); break;
                case 2: Close(in, m); break;
                case 3: Get_Capability(in, m); break;
                case 4: Set_Capability(in); break;
                case 5: Set_Protocol(in, m); break;
                case 6: Power(in, m); break;
                case 7: Transmit(in, m); break;
                case 8: Control(in, m); break;
                case 9: Presence(in, m); break;
                default: World(in, machine); break;
            }
            // Must come before Check_Table, which looks at seen alone and would miss a channel
            // opened in this step.
            for (std::uint32_t lun : m.open)
                m.seen.insert(lun);
            Check_Table(m);
        }
        // Closes what is left while the machine still exists, since the readers work on its Os.
        // Success is required even where the device has gone.
        for (std::uint32_t lun : std::set<std::uint32_t>(m.open))
            Check(IFDHCloseChannel(lun) == IFD_SUCCESS, "every channel opened closes");
        m.open.clear();
        // With open now empty, this demands that no Lun of the run is still found.
        Check_Table(m);
        // The last close of a reader must close its port too, not just drop the channel from the
        // table.
        for (const auto* s : machine.serials)
            Check(!s->open, "a port left open after its reader's channels closed");
        Check(!machine.usb->open, "a port left open after its reader's channels closed");
    }
    return 0;
}
