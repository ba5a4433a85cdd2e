// The reader a run talks to, whichever way it is reached. The commands, the script and the
// shell use this one interface (through Session); behind it stand the library over the
// reader's own wire (wire_backend.cpp) and pcscd, for any PC/SC reader (pcsc/).
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "os/os.h"

namespace qvcard {

// What the card's power-up brought.
struct CardAnswer {
    Bytes atr;  // the ATR; for a memory card, its identification reply
    unsigned protocol = 0;
    bool memory = false;
    std::string memoryFamily;  // a memory card's code and family, as the library names it
    // What the reader's side made of the ATR beyond its bytes (the library's timing and
    // block sizes, or the protocol pcscd chose); lines ending in newlines, may be empty.
    std::string reading;
};

enum class Presence { Present, Empty, Failed };

// What needs the reader's own wire, which a PC/SC reader's driver keeps to itself.
enum class WireFeature { Trace, Info, SlotSwitch };

// Why PC/SC mode has no such feature.
std::string Pcsc_Lacks(WireFeature feature);

// A card put in or taken out, for `watch`.
struct CardEvent {
    std::string where;  // the slot or reader, as messages name it
    bool present = false;
    bool first = false;  // the state found when the watch began, not a change
    Bytes atr;           // with a card: its ATR (empty when it could not be read)
    std::string note;    // what is odd about it ("mute": the card does not answer)
    bool readerOnly = false;  // news of the reader, not of a card: the note says it
};

class ReaderBackend {
  public:
    virtual ~ReaderBackend() = default;

    // Opens the reader; on failure prints why, and which device or reader was tried.
    virtual bool Open() = 0;
    // How messages name the place of the card: "slot 1", "qvreader 00 00".
    virtual std::string Where() const = 0;
    // Why the backend lacks a feature of the wire; empty where it has it.
    virtual std::string Missing(WireFeature feature) const = 0;

    // The slot (1 or 2) that the following commands address; only with SlotSwitch.
    virtual void Select_Slot(int slot) = 0;
    virtual int Slot() const = 0;
    // The frames on the wire shown as they pass; only with Trace.
    virtual void Set_Trace(bool on) = 0;

    // Powers the card up (again).
    virtual bool Power_Up(CardAnswer* answer, std::string* failure) = 0;
    // Whether this run powered the addressed card up and has not powered it down since.
    virtual bool Powered() const = 0;
    // One APDU; the response is its data followed by the status word.
    virtual bool Transmit(const Bytes& apdu, Bytes* response, std::string* failure) = 0;
    virtual Presence Card_Status(std::string* failure) = 0;
    virtual bool Power_Down(std::string* failure) = 0;
    // The reader's own information reply; only with Info.
    virtual bool Reader_Info(Bytes* reply, std::string* failure) = 0;
    // The serial line's rate; 0 where there is none to tell.
    virtual unsigned Line_Rate() const { return 0; }

    // For `watch`: the next event, waiting as long as it takes; the first calls give the state
    // found. False with *failure when the reader cannot be watched any longer, and false with
    // an empty *failure once Stop_Requested() holds.
    virtual bool Next_Event(CardEvent* event, std::string* failure) = 0;
};

std::unique_ptr<ReaderBackend> Make_Wire_Backend(const Options& o, qv::Os& os);

// PC/SC, where qvcard was built with pcsc-lite (pcsc/); elsewhere no_pcsc.cpp says why not.
// Empty when PC/SC readers can be reached, otherwise why they cannot.
std::string Pcsc_Unavailable();
std::unique_ptr<ReaderBackend> Make_Pcsc_Backend(const Options& o);
// `list`'s table of the PC/SC readers, or a line saying why there is none.
std::string Pcsc_Reader_List();

}  // namespace qvcard
