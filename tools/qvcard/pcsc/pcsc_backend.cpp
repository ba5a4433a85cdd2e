// Any PC/SC reader, through pcscd: ours behind its driver, or another.
#include <algorithm>
#include <cstdio>

#include "atr_text.h"
#include "output.h"
#include "pcsc_context.h"
#include "platform.h"
#include "reader_backend.h"

namespace qvcard {

namespace {

// The longest response to a short APDU, its data and status word, with room to spare for a
// driver's own.
constexpr DWORD kResponseRoom = 264;
// How long one wait for a change may last before a stop is looked for.
constexpr DWORD kEventWaitMs = 500;
// Passed as szReader, this stands for no reader: pcsc-lite ends a wait on it when a reader is
// added or removed.
constexpr const char* kPnp = "\\\\?PnP?\\Notification";

// Words for what a card's or reader's result means to the person at the keyboard.
std::string Card_Failure(LONG r) {
    // The PC/SC words and code stay in every text, so a result that falls to the default can still
    // be looked up.
    switch (r) {
        case SCARD_E_NO_SMARTCARD:
        case SCARD_W_REMOVED_CARD:
            return "no card in the reader (" + Pcsc_Error(r) + ")";
        case SCARD_W_UNRESPONSIVE_CARD:
            return "the card does not answer its reset (" + Pcsc_Error(r) + ")";
        case SCARD_W_UNPOWERED_CARD:
            return "the card is not powered (" + Pcsc_Error(r) + ")";
        case SCARD_E_SHARING_VIOLATION:
            return "another program holds the card for itself (" + Pcsc_Error(r) + ")";
        case SCARD_W_RESET_CARD:
            return "another program reset the card (" + Pcsc_Error(r) + "): power it up again";
        case SCARD_E_UNKNOWN_READER:
        case SCARD_E_READER_UNAVAILABLE:
            return "the reader is gone (" + Pcsc_Error(r) + ")";
        default:
            return Pcsc_Error(r);
    }
}

// connected_ says that card_ is a handle to give back; powered_ says that the last exchange over
// it did not fail. After a failed Transmit the first holds without the second, and Power_Up then
// resets over the old handle instead of connecting anew.
class PcscBackend final : public ReaderBackend {
  public:
    explicit PcscBackend(const Options& o) : wanted_(o.pcscReader) {}

    ~PcscBackend() override {
        // Leaves the card as it is, neither reset nor switched off. This body runs before context_
        // is destroyed, so the handle goes back while its context still exists.
        if (connected_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    }

    bool Open() override {
        std::string failure;
        std::vector<std::string> names;
        // Each step needs the one before it, and the first to fail has filled failure.
        if (!context_.Establish(&failure) || !context_.List_Readers(&names, &failure) ||
            !Choose_Reader(context_, names, wanted_, &reader_, &failure)) {
            Print_Error("--pcsc: " + failure);
            // The hint is only for a pcscd that was not reached; an unknown reader name, say,
            // fails with the context established.
            if (!context_.Established())
                Print_Error("without --pcsc, qvcard uses a reader of ours directly, where pcscd "
                            "does not hold it");
            return false;
        }
        return true;
    }

    std::string Where() const override { return Shown_Name(reader_); }

    std::string Missing(WireFeature feature) const override { return Pcsc_Lacks(feature); }

    // Each slot is a reader of its own here, so there is nothing to switch; 0 lies outside the
    // slot numbers 1 and 2.
    void Select_Slot(int) override {}
    int Slot() const override { return 0; }
    void Set_Trace(bool) override {}

    bool Power_Up(CardAnswer* answer, std::string* failure) override {
        DWORD protocol = 0;
        // With a handle in hand the card is reset over it; without one, SCardConnect makes it.
        // Both share the card with other programs and offer T=0 and T=1, and protocol receives the
        // one that was agreed.
        const LONG r = connected_ ? SCardReconnect(card_, SCARD_SHARE_SHARED, kProtocols,
                                                   SCARD_RESET_CARD, &protocol)
                                  : SCardConnect(context_.Handle(), reader_.c_str(),
                                                 SCARD_SHARE_SHARED, kProtocols, &card_, &protocol);
        if (r != SCARD_S_SUCCESS) {
            // A failed reconnect gives the handle up, so the next Power_Up starts afresh with
            // SCardConnect.
            if (connected_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
            connected_ = false;
            *failure = Card_Failure(r);
            return false;
        }
        connected_ = true;
        protocol_ = protocol;
        powered_ = true;
        BYTE atr[MAX_ATR_SIZE];
        DWORD atrLength = sizeof atr, state = 0, statusProtocol = 0;
        // atrLength goes in as the room in atr and comes back as the length of the ATR.
        const LONG s = SCardStatus(card_, nullptr, nullptr, &state, &statusProtocol, atr, &atrLength);
        if (s != SCARD_S_SUCCESS) {
            *failure = "pcscd does not give the card's ATR: " + Card_Failure(s);
            return false;
        }
        *answer = CardAnswer{};
        answer->atr.assign(atr, atr + std::min<DWORD>(atrLength, sizeof atr));
        // SCARD_PROTOCOL_T0 and SCARD_PROTOCOL_T1 are the bits 1 and 2, not the protocol numbers,
        // so they are translated: 2 becomes T=1, 1 becomes T=0.
        answer->protocol = protocol == SCARD_PROTOCOL_T1 ? 1 : 0;
        answer->reading = Describe_Atr_Bytes(answer->atr) + "Protocol: T=" +
                          std::to_string(answer->protocol) + ", as the reader's driver set it up\n";
        return true;
    }

    bool Powered() const override { return connected_ && powered_; }

    bool Transmit(const Bytes& apdu, Bytes* response, std::string* failure) override {
        if (!connected_) {
            *failure = "the card is not powered up";
            return false;
        }
        // A short APDU brings at most 256 bytes of data and 2 of status word, 258 in all, which
        // leaves 6 of the 264 spare.
        BYTE reply[kResponseRoom];
        DWORD length = sizeof reply;
        // The header must match the protocol agreed at the last Power_Up.
        const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
        const LONG r = SCardTransmit(card_, pci, apdu.data(), static_cast<DWORD>(apdu.size()),
                                     nullptr, reply, &length);
        if (r != SCARD_S_SUCCESS) {
            // Gone, reset or switched off: the next command powers the card up again.
            powered_ = false;
            *failure = Card_Failure(r);
            return false;
        }
        // Two bytes, such as 90 00, are a whole response without data; one byte or none cannot
        // hold a status word.
        if (length < 2 || length > sizeof reply) {
            *failure = "the response has no status word (" + std::to_string(length) + " bytes)";
            return false;
        }
        response->assign(reply, reply + length);
        return true;
    }

    // Asks pcscd alone and makes no connection, so a powered card and its handle are left
    // untouched.
    Presence Card_Status(std::string* failure) override {
        std::vector<PcscReaderState> states;
        if (!context_.States({reader_}, &states, failure)) return Presence::Failed;
        // States gives one entry for each name asked, so after success there is exactly one here.
        const DWORD state = states[0].state;
        if (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) {
            *failure = "the reader is not available (pcscd no longer reaches it)";
            return Presence::Failed;
        }
        return (state & SCARD_STATE_PRESENT) ? Presence::Present : Presence::Empty;
    }

    bool Power_Down(std::string* failure) override {
        // PC/SC switches a card off as part of a disconnect, so a connection is made first where
        // there is none. With no card in the reader this connect fails, and that is what the
        // caller is told.
        if (!connected_) {
            DWORD protocol = 0;
            const LONG r = SCardConnect(context_.Handle(), reader_.c_str(), SCARD_SHARE_SHARED,
                                        kProtocols, &card_, &protocol);
            if (r != SCARD_S_SUCCESS) {
                *failure = "power-down failed: " + Card_Failure(r);
                return false;
            }
        }
        // Cleared before the result is known: the handle is not used again, by the destructor
        // either, whether or not the disconnect succeeds.
        connected_ = powered_ = false;
        const LONG r = SCardDisconnect(card_, SCARD_UNPOWER_CARD);
        if (r != SCARD_S_SUCCESS) {
            *failure = "power-down failed: " + Card_Failure(r);
            return false;
        }
        return true;
    }

    bool Reader_Info(Bytes*, std::string* failure) override {
        *failure = Missing(WireFeature::Info);
        return false;
    }

    bool Next_Event(CardEvent* event, std::string* failure) override;

  private:
    static constexpr DWORD kProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;

    // Asks for the state of the readers watched (the one chosen, or every reader), queues an
    // event for each change since the last time, and makes the list the next wait waits on:
    // those readers and, for every reader, pcscd's notice of readers that come and go.
    bool Refresh(bool first, std::string* failure);

    // Kept as the user gave it, since Refresh reads it too: empty means that every reader is
    // watched, although Open has then still put one of them in reader_.
    std::string wanted_;
    PcscContext context_;
    std::string reader_;
    SCARDHANDLE card_ = 0;
    bool connected_ = false;
    bool powered_ = false;
    DWORD protocol_ = 0;

    bool watching_ = false;
    // Refresh compares against this and replaces it only after the comparison.
    std::vector<PcscReaderState> reported_;  // as the last events left each reader
    // Owns the characters that szReader in waitStates_ points to, so the two must change together.
    std::vector<std::string> waitNames_;
    std::vector<SCARD_READERSTATE> waitStates_;
    // Oldest first. One Refresh may queue several events, while Next_Event hands out one a call.
    std::vector<CardEvent> pending_;
};

constexpr DWORD kGone = SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE;
// pcsc-lite counts a reader's card events in the upper half of its state: a card taken out and
// put back between two looks changes the count alone.
constexpr DWORD kEventCount = 0xFFFF0000u;

CardEvent Event_Of(const PcscReaderState& s, bool first, const std::string& note) {
    CardEvent e;
    e.where = Shown_Name(s.name);
    e.first = first;
    // A reader that is gone counts as empty, even if its state still carries the present bit.
    e.present = (s.state & SCARD_STATE_PRESENT) && !(s.state & kGone);
    e.note = note;
    if (s.state & kGone) e.note = "the reader is not available";
    if (e.present) {
        e.atr = s.atr;
        // Replaces the note passed in, so a new reader with a mute card is shown as mute.
        if (s.state & SCARD_STATE_MUTE) e.note = "mute: it does not answer its reset";
    }
    return e;
}

bool PcscBackend::Refresh(bool first, std::string* failure) {
    std::vector<std::string> names;
    // With no reader named, the list is fetched anew each time, which is how readers that came or
    // went are found.
    if (!wanted_.empty()) {
        names.push_back(reader_);
    } else if (!context_.List_Readers(&names, failure)) {
        return false;
    }
    std::vector<PcscReaderState> now;
    if (!context_.States(names, &now, failure)) return false;
    // Reached only when every reader is watched. Later on, an empty list shows itself through the
    // readers that left.
    if (first && now.empty())
        pending_.push_back(CardEvent{"PC/SC", false, true, {}, "no reader yet", true});
    for (const PcscReaderState& was : reported_) {
        const bool kept = std::any_of(now.begin(), now.end(),
                                      [&](const PcscReaderState& n) { return n.name == was.name; });
        if (!kept)
            pending_.push_back(CardEvent{Shown_Name(was.name), false, false, {}, "the reader is gone", true});
    }
    for (const PcscReaderState& n : now) {
        const auto was = std::find_if(reported_.begin(), reported_.end(),
                                      [&](const PcscReaderState& r) { return r.name == n.name; });
        // Past this test was points at an entry, so the comparisons below may read it.
        if (first || was == reported_.end()) {
            // A reader that came is shown as found, as at the start: no card moved.
            pending_.push_back(Event_Of(n, true, first ? "" : "a new reader"));
            continue;
        }
        // Other bits change without an event, for example when a program starts or stops using the
        // card.
        const DWORD kinds = SCARD_STATE_PRESENT | SCARD_STATE_MUTE | kGone;
        // Catches an exchange between two looks, where the present bit is set both times. If the
        // count goes from 3 to 5 and the ATR differs, two events follow: the empty reader, then
        // the new card. With the same ATR the count alone queues nothing.
        const bool swapped = (n.state & SCARD_STATE_PRESENT) && (was->state & SCARD_STATE_PRESENT) &&
                             ((n.state ^ was->state) & kEventCount) && n.atr != was->atr;
        if (swapped) pending_.push_back(CardEvent{Shown_Name(n.name), false, false, {}, ""});
        if (swapped || ((n.state ^ was->state) & kinds)) pending_.push_back(Event_Of(n, false, ""));
    }
    reported_ = now;
    waitNames_ = names;
    // Goes last, so that waitNames_[i] and now[i] stay the same reader for every i below
    // now.size().
    if (wanted_.empty()) waitNames_.push_back(kPnp);
    waitStates_.assign(waitNames_.size(), SCARD_READERSTATE{});
    for (std::size_t i = 0; i < waitNames_.size(); ++i) {
        // Taken only once waitNames_ is complete: a later push_back could move the strings and
        // leave these pointers dangling.
        waitStates_[i].szReader = waitNames_[i].c_str();
        // The wait compares with the state just reported, event count included, so a change
        // between this look and the wait ends the wait at once. SCARD_STATE_CHANGED is pcscd's
        // mark on an answer and is not part of that state. The extra notice entry has no state in
        // now and starts as unaware.
        waitStates_[i].dwCurrentState =
            i < now.size() ? now[i].state & ~SCARD_STATE_CHANGED : SCARD_STATE_UNAWARE;
    }
    return true;
}

// Returns false with an empty failure when a stop was requested, and with a text when something
// failed; clearing it first keeps the two apart. The first call reports what is there already,
// later ones what changed.
bool PcscBackend::Next_Event(CardEvent* event, std::string* failure) {
    failure->clear();
    if (!watching_) {
        watching_ = true;
        if (!Refresh(true, failure)) return false;
    }
    // A wait may end for a change that Refresh does not report, so this goes round until an event
    // is queued.
    while (pending_.empty()) {
        if (Stop_Requested()) return false;
        // Serves only to wake up: the states it writes back are not read, and Refresh asks for
        // them again. The time limit brings the loop back to the stop test at least about twice a
        // second.
        const LONG r = SCardGetStatusChange(context_.Handle(), kEventWaitMs, waitStates_.data(),
                                            static_cast<DWORD>(waitStates_.size()));
        if (r == SCARD_E_TIMEOUT) continue;
        // An unknown reader may just have been unplugged during the wait, so Refresh looks again
        // before anything is called a failure.
        if (r != SCARD_S_SUCCESS && r != SCARD_E_UNKNOWN_READER) {
            *failure = "pcscd stopped telling the readers' state: " + Pcsc_Error(r);
            return false;
        }
        if (!Refresh(false, failure)) return false;
    }
    *event = pending_.front();
    pending_.erase(pending_.begin());
    return true;
}

}  // namespace

std::string Pcsc_Unavailable() {
    return "";
}

// Only notes the reader wanted; pcscd is first reached in Open.
std::unique_ptr<ReaderBackend> Make_Pcsc_Backend(const Options& o) {
    return std::make_unique<PcscBackend>(o);
}

}  // namespace qvcard
