#include "session.h"

#include <cstdio>

#include "atr_text.h"
#include "card/card.h"
#include "interface/interface.h"
#include "os/native_os.h"
#include "platform.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"
#include "status_words.h"

namespace qvcard {

namespace {

// The same command with its Le set to le: replaced where the command has one, added where it
// has none (a command of 4 bytes, or one whose length is its Lc and data).
Bytes With_Le(Bytes command, std::uint8_t le) {
    const bool hasLe =
        command.size() == 5 || (command.size() > 5 && command.size() == 6u + command[4]);
    if (hasLe) {
        command.back() = le;
    } else {
        command.push_back(le);
    }
    return command;
}

}  // namespace

std::string Result(std::int32_t code) {
    return std::to_string(code) + " (" + QV_Result_Text(code) + ")";
}

Session::Session(const Options& o) : options_(o), trace_(qv::NativeOs(), stdout), lib_(trace_) {
    trace_.Enable(o.trace);
    trace_.SetUsb(o.port >= 5);
}

Session::~Session() {
    if (opened_) qv::CloseCom(lib_);
}

bool Session::Open() {
    const std::int32_t r = qv::InitCom(lib_, options_.port, 0);
    if (r != QV_OK) {
        std::fprintf(stderr, "qvcard: cannot open the reader on port %d: %s\n", options_.port,
                     Result(r).c_str());
        Explain_Device();
        return false;
    }
    opened_ = true;
    qv::Set_IFD(lib_, options_.slot);
    return true;
}

bool Session::Power_Up(bool describe) {
    std::uint8_t answer[64] = {};
    std::int32_t length = 0;
    const std::int32_t r = qv::ICC_Power_Up(lib_, answer, &length);
    if (r != QV_OK) {
        std::fprintf(stderr, "qvcard: power-up failed: %s\n", Result(r).c_str());
        if (length > 0)
            std::fprintf(stderr, "reader answered: %s\n", qv::sim::ToHex(answer, length).c_str());
        return false;
    }
    const qv::ReaderState& rs = lib_.rs;
    if (rs.PowerUpMode == 2) {
        std::printf("Memory card: code %02X, %s\n", rs.MemoryCardCode,
                    Memory_Card_Family(rs.MemoryCardCode));
        std::printf("Identification reply: %s\n",
                    qv::sim::ToHex(rs.AtrBuffer, rs.AtrLength).c_str());
        return true;
    }
    // The reader's answer is the ATR followed by its own two status bytes.
    const std::size_t atrLength = length >= 2 ? static_cast<std::size_t>(length) - 2 : 0;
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

std::optional<std::uint16_t> Session::Send(const Bytes& apdu, Bytes* data) {
    Bytes command = apdu;
    for (int follow = 0;; ++follow) {
        std::uint8_t response[600] = {};
        std::int32_t length = 0;
        std::printf("> %s\n", qv::sim::ToHex(command).c_str());
        const std::int32_t r = qv::Exchange_APDU(
            lib_, command.data(), static_cast<std::int32_t>(command.size()), response, &length);
        if (r != QV_OK && r != QV_STATUS_WORD) {
            std::fprintf(stderr, "qvcard: exchange failed: %s\n", Result(r).c_str());
            return std::nullopt;
        }
        if (length < 2) {
            std::fprintf(stderr, "qvcard: the response has no status word (%d bytes)\n", length);
            return std::nullopt;
        }
        const std::uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
        if (length > 2) std::printf("< %s\n", qv::sim::ToHex(response, length - 2).c_str());
        std::printf("< SW %02X %02X: %s%s\n", sw1, sw2, Status_Word_Text(sw1, sw2).c_str(),
                    r == QV_STATUS_WORD ? " (reported by the reader)" : "");
        if (data) data->insert(data->end(), response, response + length - 2);
        if (!options_.getResponse || follow >= 8) return static_cast<std::uint16_t>(sw1 << 8 | sw2);
        if (sw1 == 0x61) {
            command = {apdu[0], 0xC0, 0x00, 0x00, sw2};
        } else if (sw1 == 0x6C) {
            command = With_Le(command, sw2);
        } else {
            return static_cast<std::uint16_t>(sw1 << 8 | sw2);
        }
    }
}

unsigned Session::Protocol() {
    const qv::PortSlot* s = lib_.CurrentSlot();
    if (!s) return 0;
    return lib_.rs.IfdSelect == 0 ? s->UseT1Type1 : s->UseT1Type14;
}

void Session::Explain_Device() {
    const int slot = options_.port >= 5 ? 5 : (options_.port <= 1 ? 1 : options_.port);
    qvcard::Explain_Device(qv::kPortDirectory[slot - 1], slot);
}

}  // namespace qvcard
