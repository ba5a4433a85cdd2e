/*
 * Wraps the pcsc-lite calls that reach pcscd, list its readers and read their states, and turns a
 * --pcsc argument into one reader name. Establish has to succeed before the lists and states can
 * be asked for, and the destructor releases the context. Names travel unchanged between these
 * calls, because pcscd matches them exactly; Shown_Name is applied only where one goes into a
 * text. Failures come back as false with a sentence for the user.
 */
#include "pcsc_context.h"

#include <algorithm>
#include <cstdio>

namespace qvcard {

namespace {

// The longest list of reader names pcscd is asked for: many readers' worth.
constexpr DWORD kReaderListLimit = 64 * 1024;

// The limit of six digits keeps std::stoul in Choose_Reader from overflowing; "1234567" is
// therefore looked up as a name.
bool Is_Index(const std::string& s) {
    if (s.empty() || s.size() > 6) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string Known_Readers(const std::vector<std::string>& names) {
    if (names.empty()) return "pcscd knows no reader";
    std::string s = "the readers are";
    for (std::size_t i = 0; i < names.size(); ++i)
        s += (i ? ", " : " ") + std::to_string(i) + " '" + Shown_Name(names[i]) + "'";
    return s;
}

}  // namespace

std::string Pcsc_Error(LONG result) {
    char code[16];
    // LONG may be 64 bits wide, where a negative result would print with leading Fs; the mask
    // keeps the low eight digits. With "0x" and the NUL that takes 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result) & 0xFFFFFFFFul);
    return std::string(pcsc_stringify_error(result)) + " (" + code + ")";
}

PcscContext::~PcscContext() {
    // After a failed Establish there is no context to release.
    if (established_) SCardReleaseContext(context_);
}

bool PcscContext::Establish(std::string* failure) {
    const LONG r = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    if (r != SCARD_S_SUCCESS) {
        *failure = "pcscd does not answer (" + Pcsc_Error(r) +
                   "): is it running? (sudo systemctl start pcscd.socket starts it)";
        return false;
    }
    established_ = true;
    return true;
}

bool PcscContext::List_Readers(std::vector<std::string>* names, std::string* failure) {
    names->clear();
    DWORD length = 0;
    // Without a buffer the call only tells how many bytes the list needs.
    LONG r = SCardListReaders(context_, nullptr, nullptr, &length);
    if (r == SCARD_E_NO_READERS_AVAILABLE) return true;
    // Checked before the buffer is allocated, so that an absurd length is refused rather than
    // reserved. An error result passes by here and is reported below.
    if (r == SCARD_S_SUCCESS && (length == 0 || length > kReaderListLimit)) {
        *failure = "pcscd gave a list of readers " + std::to_string(length) + " bytes long";
        return false;
    }
    std::string buffer(length, '\0');
    // length goes in as the room and comes back as the bytes written.
    if (r == SCARD_S_SUCCESS) r = SCardListReaders(context_, nullptr, buffer.data(), &length);
    // The last reader may have gone between the two calls.
    if (r == SCARD_E_NO_READERS_AVAILABLE) return true;
    if (r != SCARD_S_SUCCESS) {
        *failure = "pcscd does not list its readers: " + Pcsc_Error(r);
        return false;
    }
    // Names one after the other, each ending in a NUL, and a NUL after the last.
    buffer.resize(std::min<std::size_t>(length, buffer.size()));
    // For "A", NUL, "BC", NUL, NUL the names start at 0 and 2; at 5 stands the closing NUL, which
    // ends the loop.
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
        const std::size_t end = buffer.find('\0', at);
        // A last name without its NUL runs to the end of the buffer.
        const std::size_t stop = end == std::string::npos ? buffer.size() : end;
        names->push_back(buffer.substr(at, stop - at));
        at = stop + 1;
    }
    return true;
}

bool PcscContext::States(const std::vector<std::string>& names,
                          std::vector<PcscReaderState>* states, std::string* failure) {
    std::vector<SCARD_READERSTATE> asked(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        asked[i] = SCARD_READERSTATE{};
        // Only borrowed: names must outlive the call below.
        asked[i].szReader = names[i].c_str();
        asked[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    states->clear();
    // No readers gives no states, and pcscd is not asked.
    if (names.empty()) return true;
    // Unaware entries and a wait of 0 make this a look at the present state instead of a wait for
    // a change.
    const LONG r = SCardGetStatusChange(context_, 0, asked.data(), static_cast<DWORD>(asked.size()));
    if (r != SCARD_S_SUCCESS && r != SCARD_E_TIMEOUT) {
        *failure = "pcscd does not tell the readers' state: " + Pcsc_Error(r);
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        PcscReaderState s;
        s.name = names[i];
        s.state = asked[i].dwEventState;
        const DWORD n = std::min<DWORD>(asked[i].cbAtr, sizeof asked[i].rgbAtr);
        // An ATR is kept only while a card is present, so an empty one is what callers see for an
        // empty reader.
        if (s.state & SCARD_STATE_PRESENT) s.atr.assign(asked[i].rgbAtr, asked[i].rgbAtr + n);
        states->push_back(s);
    }
    return true;
}

bool Choose_Reader(PcscContext& context, const std::vector<std::string>& names,
                   const std::string& wanted, std::string* chosen, std::string* failure) {
    if (names.empty()) {
        *failure = "pcscd knows no reader (is the reader plugged in, and its driver installed?)";
        return false;
    }
    if (wanted.empty()) {
        std::vector<PcscReaderState> states;
        if (!context.States(names, &states, failure)) return false;
        *chosen = names[0];
        // The first reader stands unless one with a card is found; the earliest of those wins.
        for (const PcscReaderState& s : states)
            if (s.state & SCARD_STATE_PRESENT) {
                *chosen = s.name;
                break;
            }
        return true;
    }
    // Digits are taken as an index before any name is looked at. With two readers "1" is the
    // second, and "2" fails even if a name contains a 2.
    if (Is_Index(wanted)) {
        const std::size_t index = std::stoul(wanted);
        if (index < names.size()) {
            *chosen = names[index];
            return true;
        }
        *failure = "no PC/SC reader " + wanted + ": " + Known_Readers(names);
        return false;
    }
    std::vector<std::string> holding;
    for (const std::string& name : names) {
        // A whole name wins at once over partial matches found earlier: "Reader" picks the reader
        // of that name, though "Reader 1" before it holds the same text.
        if (name == wanted) {
            *chosen = name;
            return true;
        }
        if (name.find(wanted) != std::string::npos) holding.push_back(name);
    }
    if (holding.size() == 1) {
        *chosen = holding[0];
        return true;
    }
    if (holding.empty()) {
        *failure = "no PC/SC reader is named '" + Shown_Name(wanted) + "': " + Known_Readers(names);
    } else {
        *failure = "'" + Shown_Name(wanted) + "' is part of the names of " + std::to_string(holding.size()) +
                   " readers: give the whole name or the index; " + Known_Readers(names);
    }
    return false;
}

std::string Shown_Name(const std::string& name) {
    std::string s = name;
    // Without the cast, a byte such as 0xC3 would be negative where char is signed, fall below
    // 0x20 and turn accented letters into '?'.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

std::string Pcsc_State_Text(DWORD state) {
    // Tested first, since the card bits mean nothing for a reader that is not available.
    if (state & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) return "not available";
    if (!(state & SCARD_STATE_PRESENT)) return "no card";
    std::string s = "card present";
    if (state & SCARD_STATE_MUTE) s += " (mute: it does not answer its reset)";
    if (state & SCARD_STATE_EXCLUSIVE) s += " (held exclusively by a program)";
    return s;
}

}  // namespace qvcard
