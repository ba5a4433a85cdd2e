// The reader over its own wire: the library on the platform's Os, through the wire trace.
#include <cstdio>

#include "atr_text.h"
#include "card/card.h"
#include "interface/interface.h"
#include "link/link.h"
#include "os/native_os.h"
#include "output.h"
#include "platform.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"
#include "reader_backend.h"
#include "reader_profile.h"
#include "status_words.h"
#include "trace_os.h"
#include "wire_text.h"

namespace qvcard {

namespace {

// What Set_IFD is given for a slot: 0 for slot 1; slot 2's card type for slot 2, which is
// also what the power-down command then names.
std::int32_t Slot_Selector(int slot) {
    return slot == 2 ? qv::kCardTypeSlot2 : 0;
}

// How often `watch` asks the reader, and how often it powers up a slot that the reader's
// card status may not speak for (slot 2, where the status speaks for slot 1 always).
constexpr std::uint32_t kWatchPollMs = 250;
constexpr std::uint32_t kWatchProbeMs = 1500;
constexpr std::uint32_t kStopCheckMs = 50;

class WireBackend final : public ReaderBackend {
  public:
    WireBackend(const Options& o, qv::Os& os)
        : options_(o), trace_(os, stdout), lib_(trace_, Settings_For(o.receive)) {
        trace_.Enable(o.trace);
        trace_.SetUsb(o.port >= kUsbPort);
    }

    ~WireBackend() override {
        if (!opened_) return;
        qv::Return_To_Opening_Rate(lib_);
        qv::CloseCom(lib_);
    }

    bool Open() override {
        const std::int32_t r = qv::InitCom(lib_, options_.port, 0);
        if (r != QV_OK) {
            const std::string what = options_.port >= kUsbPort
                                         ? Port_Name(options_.port)
                                         : "the reader on " + Port_Name(options_.port);
            Print_Error("cannot open " + what + " (port " + std::to_string(options_.port) +
                        "): " + Result(r));
            Explain_Device(r);
            return false;
        }
        opened_ = true;
        Select_Slot(options_.slot);
        return true;
    }

    std::string Where() const override { return "slot " + std::to_string(slot_); }
    std::string Missing(WireFeature) const override { return ""; }

    void Select_Slot(int slot) override {
        if (slot != slot_) powered_ = false;
        slot_ = slot;
        qv::Set_IFD(lib_, Slot_Selector(slot));
    }
    int Slot() const override { return slot_; }
    void Set_Trace(bool on) override { trace_.Enable(on); }
    unsigned Line_Rate() const override { return lib_.rs.CurrentBaud; }

    bool Power_Up(CardAnswer* answer, std::string* failure) override {
        std::uint8_t reply[64] = {};
        std::int32_t length = 0;
        const std::int32_t r = qv::ICC_Power_Up(lib_, reply, &length);
        // Failed or not, the reader now answers card status for this slot.
        statusSlot_ = slot_;
        powered_ = r == QV_OK;
        if (r != QV_OK) {
            *failure = Failure_Text(r, reply, length);
            return false;
        }
        *answer = CardAnswer{};
        const qv::ReaderState& rs = lib_.rs;
        if (rs.PowerUpMode == 2) {
            answer->memory = true;
            answer->atr.assign(rs.AtrBuffer, rs.AtrBuffer + rs.AtrLength);
            char code[8];
            std::snprintf(code, sizeof code, "%02X", rs.MemoryCardCode);
            answer->memoryFamily =
                std::string("code ") + code + ", " + Memory_Card_Family(rs.MemoryCardCode);
            return true;
        }
        // The reader's answer is the ATR followed by its own two status bytes.
        const std::size_t atrLength = length >= 2 ? static_cast<std::size_t>(length) - 2 : 0;
        answer->atr.assign(reply, reply + atrLength);
        answer->protocol = Protocol();
        trace_.SetT1(answer->protocol != 0);
        answer->reading = Describe_Atr(answer->atr, answer->protocol, rs);
        return true;
    }

    bool Powered() const override { return powered_; }

    bool Transmit(const Bytes& apdu, Bytes* response, std::string* failure) override {
        std::uint8_t reply[qv::kApduResponseStorage] = {};
        std::int32_t length = 0;
        const std::int32_t r = qv::Exchange_APDU(
            lib_, apdu.data(), static_cast<std::int32_t>(apdu.size()), reply, &length);
        if (r != QV_OK) {
            *failure = Failure_Text(r, reply, length);
            // A T=1 exchange hands out no reply of the reader's: its report stands in LastSW.
            const std::uint16_t sw = lib_.rs.LastSW;
            const std::uint8_t report[2] = {static_cast<std::uint8_t>(sw >> 8),
                                            static_cast<std::uint8_t>(sw & 0xFF)};
            if (r == QV_STATUS_WORD && length < 2 && Protocol() != 0 &&
                Is_Reader_Report(report, 2))
                *failure = Reader_Report_Text(report[0], report[1]) +
                           ", in place of a T=1 block (" + Result(r) + ")";
            // The reader's report in place of the card's answer: the card is gone or off.
            if (r == QV_STATUS_WORD) powered_ = false;
            return false;
        }
        if (length < 2) {
            *failure = "the response has no status word (" + std::to_string(length) + " bytes; " +
                       Result(r) + ")";
            return false;
        }
        response->assign(reply, reply + length);
        return true;
    }

    Presence Card_Status(std::string* failure) override {
        // The reader answers card status for the slot last powered up: this slot's card is
        // powered up first. Its result does not matter here (an empty slot fails).
        if (statusSlot_ != slot_) {
            CardAnswer ignored;
            std::string why;
            Power_Up(&ignored, &why);
        }
        std::uint8_t present = 0;
        const std::int32_t r = qv::Check_Card_Insert(lib_, &present);
        if (r != QV_OK) {
            *failure = "card status failed: " + Reader_Failure(r);
            return Presence::Failed;
        }
        return present ? Presence::Present : Presence::Empty;
    }

    bool Power_Down(std::string* failure) override {
        const std::int32_t r = qv::ICC_Power_Down(lib_);
        powered_ = false;
        if (r != QV_OK) {
            *failure = "power-down failed: " + Reader_Failure(r);
            return false;
        }
        return true;
    }

    bool Reader_Info(Bytes* reply, std::string* failure) override {
        std::uint8_t bytes[qv::kReplyStorage];
        std::int32_t length = 0;
        const std::int32_t r = qv::Query_Reader_Info(lib_, bytes, &length);
        if (r != QV_OK) {
            *failure = "reader information failed: " + Failure_Text(r, bytes, length);
            return false;
        }
        reply->assign(bytes, bytes + length);
        return true;
    }

    bool Next_Event(CardEvent* event, std::string* failure) override;

  private:
    unsigned Protocol() {
        const qv::PortSlot* s = lib_.Current_Slot();
        if (!s) return 0;
        return qv::Uses_T1(*s, qv::Selected_Card_Type(lib_.rs.IfdSelect));
    }

    // A failed reader command whose reply the call does not hand out: with the status word
    // the library kept for a 255.
    std::string Reader_Failure(std::int32_t code) {
        if (code != QV_STATUS_WORD) return Failure_Text(code, nullptr, 0);
        const std::uint16_t sw = lib_.rs.LastSW;
        const std::uint8_t reply[2] = {static_cast<std::uint8_t>(sw >> 8),
                                       static_cast<std::uint8_t>(sw & 0xFF)};
        return Failure_Text(code, reply, 2);
    }

    // Which device the port is, and what is seen to be wrong with it.
    void Explain_Device(std::int32_t result) {
        const PortDevice device = Find_Device(qv::kPortDirectory[Port_Entry(options_.port) - 1]);
        const std::string name = Port_Name(options_.port);
        if (device.path.empty()) {
            if (device.setting.empty()) return;
            Print_Error(device.setting + " is set but empty, so " + name +
                        " has no device: give one with --device PATH, or unset " +
                        device.setting + " for the default");
            return;
        }
        std::string from;
        if (options_.deviceGiven)
            from = " (from --device)";
        else if (device.settingGiven)
            from = " (from " + device.setting + ")";
        else if (!device.setting.empty())
            from = " (the default; --device PATH or " + device.setting + " changes it)";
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
        Print_Error(which + ": " + problem);
    }

    // Powers the slot up to learn whether a card is there: false when the reader did not
    // answer in a way that tells.
    bool Probe(CardEvent* seen, std::string* failure);
    // Waits a poll's time; false once a stop was asked for.
    bool Pause(std::uint32_t ms) {
        for (std::uint32_t waited = 0; waited < ms; waited += kStopCheckMs) {
            if (Stop_Requested()) return false;
            lib_.os.Sleep(kStopCheckMs);
        }
        return !Stop_Requested();
    }

    Options options_;
    TraceOs trace_;
    qv::Library lib_;
    bool opened_ = false;
    int slot_ = 1;
    int statusSlot_ = 0;  // the slot the reader's card status speaks for, 0 for none yet
    bool powered_ = false;

    // `watch`: what was last reported, and whether the card status was seen to speak of the
    // other slot.
    bool watching_ = false;
    bool present_ = false;
    bool statusElsewhere_ = false;
    std::uint32_t probedAtMs_ = 0;
};

bool WireBackend::Probe(CardEvent* seen, std::string* failure) {
    *seen = CardEvent{};
    seen->where = Where();
    CardAnswer answer;
    std::string why;
    probedAtMs_ = lib_.os.ClockMs();
    if (Power_Up(&answer, &why)) {
        seen->present = true;
        seen->atr = answer.atr;
        if (answer.memory) seen->note = "a memory card, " + answer.memoryFamily;
        return true;
    }
    const std::int32_t r = lib_.rs.LastResult;
    const std::uint16_t sw = lib_.rs.LastSW;
    if (r == QV_STATUS_WORD && sw == kReportNoCard) return true;
    // Any other report of the reader's, or an ATR the library refuses: a card it cannot use.
    if (r == QV_STATUS_WORD || r == QV_BAD_TS || r == QV_BAD_DI || r == QV_UNKNOWN_MEMORY_CARD ||
        r == QV_NOT_SUPPORTED) {
        seen->present = true;
        seen->note = "its power-up failed: " + why;
        return true;
    }
    *failure = Where() + ": the reader stopped answering: " + why;
    return false;
}

bool WireBackend::Next_Event(CardEvent* event, std::string* failure) {
    failure->clear();
    if (!watching_) {
        watching_ = true;
        if (!Probe(event, failure)) return false;
        event->first = true;
        present_ = event->present;
        return true;
    }
    for (;;) {
        if (!Pause(kWatchPollMs)) return false;
        // After its own power-up, slot 1 is what the card status speaks for under either
        // reading of it; slot 2 is, only where it speaks for the slot last powered up. So slot
        // 2 is also powered up now and then.
        const bool periodic = slot_ != 1 && lib_.os.ClockMs() - probedAtMs_ >= kWatchProbeMs;
        bool probe = periodic;
        if (!periodic && !statusElsewhere_) {
            std::uint8_t present = 0;
            const std::int32_t r = qv::Check_Card_Insert(lib_, &present);
            if (r != QV_OK) {
                *failure = Where() + ": card status failed: " + Reader_Failure(r);
                return false;
            }
            probe = (present != 0) != present_;
        }
        if (!probe) continue;
        // The power-up names its slot, so it has the last word.
        if (!Probe(event, failure)) return false;
        if (event->present == present_) {
            // The status spoke of the other slot's card: it is asked no more.
            if (!periodic && slot_ != 1) statusElsewhere_ = true;
            continue;
        }
        present_ = event->present;
        return true;
    }
}

}  // namespace

std::unique_ptr<ReaderBackend> Make_Wire_Backend(const Options& o, qv::Os& os) {
    return std::make_unique<WireBackend>(o, os);
}

}  // namespace qvcard
