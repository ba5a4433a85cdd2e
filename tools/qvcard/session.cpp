#include "session.h"

#include <cstdio>

#include "atr_list.h"
#include "hex.h"
#include "hex_view.h"
#include "output.h"
#include "platform.h"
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

Session::Session(const Options& o, qv::Os& os)
    : options_(o),
      backend_(o.pcsc ? Make_Pcsc_Backend(o) : Make_Wire_Backend(o, os)),
      dump_(!o.plain && Output_Is_Terminal()) {}

Session::~Session() = default;

void Session::Fail(const std::string& what) const {
    Print_Error(context_.empty() ? what : context_ + ": " + what);
}

bool Session::Open() {
    return backend_->Open();
}

bool Session::Has(WireFeature feature) {
    const std::string missing = backend_->Missing(feature);
    if (!missing.empty()) Fail(missing);
    return missing.empty();
}

bool Session::Power_Up(bool describe) {
    CardAnswer answer;
    std::string failure;
    if (!backend_->Power_Up(&answer, &failure)) {
        Fail(Where() + ": power-up failed: " + failure);
        return false;
    }
    if (answer.memory) {
        std::printf("Memory card: %s\n", answer.memoryFamily.c_str());
        std::printf("Identification reply: %s\n", qv::sim::ToHex(answer.atr).c_str());
    } else if (describe) {
        std::fputs((answer.reading + Describe_Known_Cards(answer.atr)).c_str(), stdout);
    } else {
        std::printf("ATR: %s (T=%u)\n", qv::sim::ToHex(answer.atr).c_str(), answer.protocol);
    }
    return true;
}

bool Session::Ensure_Powered() {
    return backend_->Powered() || Power_Up(false);
}

std::optional<std::uint16_t> Session::Send(const Bytes& apdu, Bytes* data) {
    Bytes command = apdu;
    for (int follow = 0;; ++follow) {
        std::printf("> %s\n", qv::sim::ToHex(command).c_str());
        Bytes response;
        std::string failure;
        if (!backend_->Transmit(command, &response, &failure)) {
            Fail("exchange failed: " + failure);
            return std::nullopt;
        }
        const std::size_t length = response.size();
        const std::uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
        if (length > 2)
            std::fputs(Hex_View("< ", Bytes(response.begin(), response.end() - 2), dump_).c_str(),
                       stdout);
        std::printf("< SW %02X %02X: %s\n", sw1, sw2, Status_Word_Text(sw1, sw2).c_str());
        if (data) data->insert(data->end(), response.begin(), response.end() - 2);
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

}  // namespace qvcard
