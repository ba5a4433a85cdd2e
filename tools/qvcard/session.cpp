/*
 * Drives one reader for the commands: opens it, addresses a slot, powers the card up, exchanges
 * APDUs and prints what came back. The library state in lib_ is shared by these calls and reaches
 * the Os through trace_. Open has to succeed first, and it selects the slot that later calls use;
 * comparing poweredSlot_ with slot_ then tells Ensure_Powered whether a power-up is due. Result
 * codes and reader replies become text in Failure_Text, and Fail prints them with the current
 * context.
 */
#include "session.h"

#include <cstdio>

#include "atr_text.h"
#include "card/card.h"
#include "interface/interface.h"
#include "output.h"
#include "platform.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"
#include "reader_profile.h"
#include "status_words.h"

namespace qvcard {

namespace {

// The same command with its Le set to le: replaced where the command has one, added where it
// has none (a command of 4 bytes, or one whose length is its Lc and data).
Bytes With_Le(Bytes command, std::uint8_t le) {
    // The fifth byte is read as a one-byte Lc. 00 A4 00 00 02 3F 00 has 7 bytes, not 6 + 2, so an
    // Le is added; with one more byte at its end it has 8, and that byte is replaced.
    const bool hasLe =
        command.size() == 5 || (command.size() > 5 && command.size() == 6u + command[4]);
    if (hasLe) {
        command.back() = le;
    } else {
        command.push_back(le);
    }
    return command;
}

// Slot 1 is card type 1 (selector 0); slot 2 is card type 14, and 14 is also what the
// power-down command then names.
constexpr std::int32_t kSlotSelector[] = {0, 0, qv::kCardTypeSlot2};

}  // namespace

// Port numbers from kUsbPort up share one directory entry. Ports count from 1 and the directory
// from 0, so the result still needs 1 taken off to be an index.
int Port_Entry(int port) {
    return port >= kUsbPort ? kUsbPort : port;
}

std::string Port_Name(int port) {
    return port >= kUsbPort ? "the USB reader" : qv::kPortDirectory[port - 1].PortName;
}

std::string Result(std::int32_t code) {
    return "result " + std::to_string(code) + ": " + QV_Result_Text(code);
}

// Only QV_STATUS_WORD with at least two bytes is explained as a status word, taken from the end of
// the reply. Otherwise the bytes that came are shown in hex, and a null or empty reply leaves the
// result text alone.
std::string Failure_Text(std::int32_t code, const std::uint8_t* reply, std::int32_t length) {
    if (code == QV_STATUS_WORD && reply && length >= 2) {
        const std::uint8_t sw1 = reply[length - 2], sw2 = reply[length - 1];
        if (Is_Reader_Report(reply, static_cast<std::size_t>(length)))
            return Reader_Report_Text(sw1, sw2) + " (" + Result(code) + ")";
        char sw[8];
        std::snprintf(sw, sizeof sw, "%02X %02X", sw1, sw2);
        return std::string("the reader answered ") + sw + ": " + Status_Word_Text(sw1, sw2) +
               " (" + Result(code) + ")";
    }
    std::string s = Result(code);
    if (reply && length > 0) s += "; the reader answered " + qv::sim::ToHex(reply, length);
    return s;
}

std::string Device_Problem_After(std::int32_t result, const PortDevice& device) {
    // For other results the device is not examined, and the empty string returned makes
    // Explain_Device word the problem from the result code.
    const bool deviceMayBeAtFault =
        result == QV_OPEN_FAILED || result == QV_PORT_SETTINGS || result == QV_NO_ANSWER;
    return deviceMayBeAtFault ? Device_Problem(device.path, device.usb) : "";
}

Session::Session(const Options& o, qv::Os& os)
    : options_(o), trace_(os, stdout), lib_(trace_, Settings_For(o.receive)) {
    trace_.Enable(o.trace);
    trace_.SetUsb(o.port >= kUsbPort);
}

Session::~Session() {
    // A session that never opened has nothing to hand back. Otherwise the rate is restored first,
    // because that needs the port still open.
    if (!opened_) return;
    qv::Return_To_Opening_Rate(lib_);
    qv::CloseCom(lib_);
}

std::string Session::Reader_Failure(std::int32_t code) {
    if (code != QV_STATUS_WORD) return Failure_Text(code, nullptr, 0);
    // Split back into two bytes so that Failure_Text can treat it as a reply: 0x6A82 becomes 6A,
    // 82.
    const std::uint16_t sw = lib_.rs.LastSW;
    const std::uint8_t reply[2] = {static_cast<std::uint8_t>(sw >> 8),
                                   static_cast<std::uint8_t>(sw & 0xFF)};
    return Failure_Text(code, reply, 2);
}

void Session::Fail(const std::string& what) const {
    Print_Error(context_.empty() ? what : context_ + ": " + what);
}

bool Session::Open() {
    const std::int32_t r = qv::InitCom(lib_, options_.port, 0);
    if (r != QV_OK) {
        const std::string what = options_.port >= kUsbPort
                                     ? Port_Name(options_.port)
                                     : "the reader on " + Port_Name(options_.port);
        Fail("cannot open " + what + " (port " + std::to_string(options_.port) + "): " +
             Result(r));
        Explain_Device(r);
        return false;
    }
    opened_ = true;
    Select_Slot(options_.slot);
    return true;
}

void Session::Select_Slot(int slot) {
    slot_ = slot;
    // The table is indexed by the slot number itself, so its first entry is mere padding and slot
    // must be 1 or 2.
    qv::Set_IFD(lib_, kSlotSelector[slot]);
}

bool Session::Power_Up(bool describe) {
    std::uint8_t answer[64] = {};
    std::int32_t length = 0;
    const std::int32_t r = qv::ICC_Power_Up(lib_, answer, &length);
    // Failed or not, the reader now answers card status for this slot.
    poweredSlot_ = slot_;
    if (r != QV_OK) {
        Fail("slot " + std::to_string(slot_) + ": power-up failed: " +
             Failure_Text(r, answer, length));
        return false;
    }
    const qv::ReaderState& rs = lib_.rs;
    // A memory card is finished here: its identification reply is taken from the reader state, and
    // the ATR and protocol steps below do not apply to it.
    if (rs.PowerUpMode == 2) {
        std::printf("Memory card: code %02X, %s\n", rs.MemoryCardCode,
                    Memory_Card_Family(rs.MemoryCardCode));
        std::printf("Identification reply: %s\n",
                    qv::sim::ToHex(rs.AtrBuffer, rs.AtrLength).c_str());
        return true;
    }
    // The reader's answer is the ATR followed by its own two status bytes.
    const std::size_t atrLength = length >= 2 ? static_cast<std::size_t>(length) - 2 : 0;
    // An answer of 20 bytes gives an ATR of 18; one shorter than two bytes gives an empty ATR, not
    // a negative length.
    const Bytes atr(answer, answer + atrLength);
    const unsigned protocol = Protocol();
    trace_.SetT1(protocol != 0);
    if (describe) {
        std::fputs(Describe_Atr(atr, protocol, rs).c_str(), stdout);
    } else {
        std::printf("ATR: %s (T=%u)\n", qv::sim::ToHex(atr).c_str(), protocol);
    }
    return true;
}

bool Session::Ensure_Powered() {
    // One slot is remembered, not one for each: going from slot 1 to 2 and back powers slot 1 up
    // again.
    return poweredSlot_ == slot_ || Power_Up(false);
}

// Repeats while the status word asks for a further command: 61 10 leads to GET RESPONSE with Le
// 10, and 6C 10 to the same command with Le 10. The data of each round is appended to data, and
// the last status word is returned.
std::optional<std::uint16_t> Session::Send(const Bytes& apdu, Bytes* data) {
    Bytes command = apdu;
    for (int follow = 0;; ++follow) {
        std::uint8_t response[600] = {};
        std::int32_t length = 0;
        std::printf("> %s\n", qv::sim::ToHex(command).c_str());
        const std::int32_t r = qv::Exchange_APDU(
            lib_, command.data(), static_cast<std::int32_t>(command.size()), response, &length);
        if (r != QV_OK) {
            Fail("exchange failed: " + Failure_Text(r, response, length));
            return std::nullopt;
        }
        if (length < 2) {
            Fail("the response has no status word (" + std::to_string(length) + " bytes; " +
                 Result(r) + ")");
            return std::nullopt;
        }
        const std::uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
        if (length > 2) std::printf("< %s\n", qv::sim::ToHex(response, length - 2).c_str());
        std::printf("< SW %02X %02X: %s\n", sw1, sw2, Status_Word_Text(sw1, sw2).c_str());
        if (data) data->insert(data->end(), response, response + length - 2);
        // follow counts the further commands sent so far. After eight of them the status word is
        // returned as it stands, even 61xx, so a card that keeps asking cannot hold the loop for
        // ever.
        if (!options_.getResponse || follow >= 8) return static_cast<std::uint16_t>(sw1 << 8 | sw2);
        if (sw1 == 0x61) {
            // The class byte comes from the caller's APDU, which therefore must not be empty.
            command = {apdu[0], 0xC0, 0x00, 0x00, sw2};
        } else if (sw1 == 0x6C) {
            // Changes the command last sent, which may itself be a GET RESPONSE, rather than the
            // caller's APDU.
            command = With_Le(command, sw2);
        } else {
            return static_cast<std::uint16_t>(sw1 << 8 | sw2);
        }
    }
}

unsigned Session::Protocol() {
    const qv::PortSlot* s = lib_.Current_Slot();
    // No current slot gives 0, the same answer as for T=0.
    if (!s) return 0;
    return qv::Uses_T1(*s, qv::Selected_Card_Type(lib_.rs.IfdSelect));
}

void Session::Explain_Device(std::int32_t result) {
    const PortDevice device = Find_Device(qv::kPortDirectory[Port_Entry(options_.port) - 1]);
    const std::string name = Port_Name(options_.port);
    if (device.path.empty()) {
        // With no setting to name there is no advice to give, and the message Open has printed
        // stands alone.
        if (device.setting.empty()) return;
        Fail(device.setting + " is set but empty, so " + name +
             " has no device: give one with --device PATH, or unset " + device.setting +
             " for the default");
        return;
    }
    std::string from;
    if (options_.deviceGiven)
        from = " (from --device)";
    else if (device.settingGiven)
        from = " (from " + device.setting + ")";
    else if (!device.setting.empty())
        from = " (the default; --device PATH or " + device.setting + " changes it)";
    // What is found wrong with the device itself comes first; the result code is turned into words
    // only when nothing was found.
    std::string problem = Device_Problem_After(result, device);
    if (problem.empty()) {
        switch (result) {
            case QV_OPEN_FAILED:
                problem = "it does not open as " + name;
                break;
            case QV_PORT_SETTINGS:
                problem = "it opened, but refused the settings of a serial port (line or "
                          "time-outs): it is not a serial port that works";
                break;
            case QV_NO_ANSWER:
                problem = "it opened, but no reader answered there, at 9600 baud nor at the "
                          "rate stored for the port: is the reader on this port, and "
                          "switched on?";
                break;
            default:
                problem = "the device opened";
        }
    }
    // On Windows a port's device is the port's own name.
    const std::string which = device.path == name ? name : name + " is " + device.path + from;
    Fail(which + ": " + problem);
}

}  // namespace qvcard
