// pcscd as a PC/SC application sees it: a context, the readers it knows, the state of each.
#pragma once

#include <winscard.h>

#include <string>
#include <vector>

#include "hex.h"

namespace qvcard {

using qv::sim::Bytes;

// "Service not available. (0x8010001D)": pcsc-lite's words for a result, and its code.
std::string Pcsc_Error(LONG result);

// What one reader holds, as pcscd tells it.
struct PcscReaderState {
    std::string name;
    DWORD state = 0;  // SCARD_STATE_*
    Bytes atr;
};

class PcscContext {
  public:
    PcscContext() = default;
    ~PcscContext();
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;

    // Reaches pcscd; false with *failure saying that it does not answer and what to do.
    bool Establish(std::string* failure);
    // The readers pcscd knows, in its order (the order of the index); an empty list is no
    // failure.
    bool List_Readers(std::vector<std::string>* names, std::string* failure);
    // The state of each named reader, now.
    bool States(const std::vector<std::string>& names, std::vector<PcscReaderState>* states,
                std::string* failure);
    SCARDCONTEXT Handle() const { return context_; }
    bool Established() const { return established_; }

  private:
    SCARDCONTEXT context_ = 0;
    bool established_ = false;
};

// The reader a --pcsc READER names among names: its index (from 0, as opensc-tool -r counts),
// its whole name, or a part of its name that no other reader's holds. Empty: the first reader
// with a card, else the first. False with *failure naming the readers there are.
bool Choose_Reader(PcscContext& context, const std::vector<std::string>& names,
                   const std::string& wanted, std::string* chosen, std::string* failure);

// A reader's name as it is shown: the driver names it, so a byte that would steer the terminal
// is shown as '?'.
std::string Shown_Name(const std::string& name);

// "card present", "no card", ... for a reader's state.
std::string Pcsc_State_Text(DWORD state);

}  // namespace qvcard
