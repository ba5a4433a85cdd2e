/*
 * Makes the card in a PC/SC reader serve as a slot's card. Open sets up the context that every
 * later call to pcscd rests on, and Find_Reader settles the reader's name, which is kept until
 * Present learns that the reader is gone. PowerUp gets a card handle and the protocol, Transmit
 * needs both, and Disconnect ends the handle. Present works from the reader's state alone, without
 * a card handle, and drops the handle when the card has left.
 */
#include "pcsc_card.h"

#include <winscard.h>

#include <cstdio>
#include <vector>

#include "monotonic_clock.h"

namespace qv::simtool {

namespace {

// How often pcscd is asked whether the card is there: a card taken out shows within this
// much, without a round trip to pcscd for every byte the host sends.
constexpr std::uint64_t kPresenceEveryUs = 20'000;

std::string Why(LONG rv) {
    return pcsc_stringify_error(rv);
}

}  // namespace

// The card handle goes before the context it was made in, and the card is left as it is for other
// users of the reader.
PcscCard::~PcscCard() {
    Disconnect(SCARD_LEAVE_CARD);
    if (contextOpen_) SCardReleaseContext(static_cast<SCARDCONTEXT>(context_));
}

void PcscCard::Say(const std::string& what) const {
    std::fprintf(stderr, "qvreader-sim: slot %d: %s\n", slot_, what.c_str());
}

bool PcscCard::Open(std::string* error) {
    SCARDCONTEXT c = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &c);
    if (rv != SCARD_S_SUCCESS) {
        *error = "slot " + std::to_string(slot_) + ": cannot reach pcscd: " + Why(rv) +
                 " (is pcscd running?)";
        return false;
    }
    context_ = static_cast<std::intptr_t>(c);
    contextOpen_ = true;
    // A missing reader is no failure: Present and PowerUp look again, so one plugged in later is
    // still found.
    if (Find_Reader())
        Say("the card of PC/SC reader '" + reader_ + "'");
    else
        Say("no PC/SC reader " + (wanted_.empty() ? std::string("yet") : "'" + wanted_ + "' yet") +
            ": the slot is empty until there is one");
    return true;
}

// The reader of the name given, else the first whose name holds it, else (none given) the
// first one pcscd lists.
bool PcscCard::Find_Reader() {
    if (!reader_.empty()) return true;
    const auto c = static_cast<SCARDCONTEXT>(context_);
    DWORD size = 0;
    // The first call asks for the size of the list, the second fills a buffer of that size.
    if (SCardListReaders(c, nullptr, nullptr, &size) != SCARD_S_SUCCESS || size == 0) return false;
    std::vector<char> names(size);
    if (SCardListReaders(c, nullptr, names.data(), &size) != SCARD_S_SUCCESS) return false;
    std::string part;
    // The list is names each ended by a zero, with an empty name at the end.
    for (const char* n = names.data(); *n; n += std::char_traits<char>::length(n) + 1) {
        const std::string name = n;
        if (wanted_.empty() || name == wanted_) {
            reader_ = name;
            return true;
        }
        // The first partial match is held back while the search goes on for an exact one: with
        // "Reader B" wanted and "Reader B2", "Reader B" listed, the second is taken.
        if (part.empty() && name.find(wanted_) != std::string::npos) part = name;
    }
    reader_ = part;
    return !reader_.empty();
}

bool PcscCard::Present() {
    const std::uint64_t nowUs = MonotonicUs();
    // Asked at 100,000 us, the answer is reused up to 119,999 us and fetched anew from 120,000 us
    // on. The asked_ flag makes the first call go through whatever the clock says.
    if (asked_ && nowUs - askedUs_ < kPresenceEveryUs) return present_;
    asked_ = true;
    askedUs_ = nowUs;
    if (!Find_Reader()) return present_ = false;
    SCARD_READERSTATE state{};
    state.szReader = reader_.c_str();
    // Unaware with a timeout of 0 makes pcscd report the present state at once instead of waiting
    // for a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = SCardGetStatusChange(static_cast<SCARDCONTEXT>(context_), 0, &state, 1);
    if (rv == SCARD_E_TIMEOUT) return present_;  // nothing new
    if (rv == SCARD_E_UNKNOWN_READER) reader_.clear();  // gone: looked for again
    present_ = rv == SCARD_S_SUCCESS && (state.dwEventState & SCARD_STATE_PRESENT) != 0;
    // The handle belongs to the card that left; without it the next PowerUp connects afresh.
    if (!present_ && connected_) Disconnect(SCARD_LEAVE_CARD);
    return present_;
}

void PcscCard::Disconnect(unsigned long disposition) {
    // Makes a second call harmless, as when the destructor runs after PowerDown.
    if (!connected_) return;
    SCardDisconnect(static_cast<SCARDHANDLE>(card_), disposition);
    connected_ = false;
}

bool PcscCard::PowerUp(qv::emu::Bytes* atr) {
    if (!Find_Reader()) return false;
    DWORD protocol = 0;
    LONG rv = SCARD_E_INVALID_HANDLE;
    if (connected_) {
        // A handle still open means the host asks for a reset, which also settles the protocol
        // again.
        rv = SCardReconnect(static_cast<SCARDHANDLE>(card_), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol);
        // A card taken out and put back since: connected afresh.
        if (rv != SCARD_S_SUCCESS) Disconnect(SCARD_LEAVE_CARD);
    }
    // Reached on the first power-up, after a PowerDown, and when the reconnect above has failed.
    if (!connected_) {
        SCARDHANDLE h = 0;
        rv = SCardConnect(static_cast<SCARDCONTEXT>(context_), reader_.c_str(), SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &h, &protocol);
        if (rv != SCARD_S_SUCCESS) {
            Say("the PC/SC card does not power up: " + Why(rv));
            // A card gone is missed from now on, without waiting for the next look.
            if (rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_REMOVED_CARD) present_ = false;
            return false;
        }
        card_ = static_cast<std::intptr_t>(h);
        connected_ = true;
    }
    // Kept for Transmit, whose protocol header has to match what the card was connected with.
    protocol_ = protocol;
    BYTE bytes[MAX_ATR_SIZE];
    DWORD n = sizeof bytes, readerLength = 0, state = 0, p = 0;
    rv = SCardStatus(static_cast<SCARDHANDLE>(card_), nullptr, &readerLength, &state, &p, bytes, &n);
    if (rv != SCARD_S_SUCCESS || n == 0 || n > sizeof bytes) {
        Say("the PC/SC card gives no ATR: " + Why(rv));
        // A power-up without an ATR counts as failed, so no connection is left for Transmit to
        // use.
        Disconnect(SCARD_LEAVE_CARD);
        return false;
    }
    atr->assign(bytes, bytes + n);
    return true;
}

void PcscCard::PowerDown() {
    Disconnect(SCARD_UNPOWER_CARD);
}

bool PcscCard::Transmit(const qv::emu::Bytes& command, qv::emu::Bytes* response) {
    if (!connected_) return false;
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    BYTE out[qv::emu::kMaxExternalResponse + 2];
    DWORD n = sizeof out;
    const LONG rv = SCardTransmit(static_cast<SCARDHANDLE>(card_), pci, command.data(),
                                  static_cast<DWORD>(command.size()), nullptr, out, &n);
    if (rv != SCARD_S_SUCCESS) {
        Say("the PC/SC card does not answer: " + Why(rv));
        // After these the card has gone or lost its state, so Transmit refuses until the next
        // PowerUp. Other errors leave the connection open.
        if (rv == SCARD_W_REMOVED_CARD || rv == SCARD_E_NO_SMARTCARD || rv == SCARD_W_RESET_CARD)
            Disconnect(SCARD_LEAVE_CARD);
        return false;
    }
    response->assign(out, out + (n <= sizeof out ? n : 0));
    return true;
}

}  // namespace qv::simtool
