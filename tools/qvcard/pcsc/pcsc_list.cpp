// `qvcard list`: the PC/SC readers pcscd knows, by the index and name --pcsc takes.
#include <cstdio>

#include "pcsc_context.h"
#include "reader_backend.h"

namespace qvcard {

// A failure comes back as text too, so the caller prints the result in every case.
std::string Pcsc_Reader_List() {
    PcscContext context;
    std::string failure;
    std::vector<std::string> names;
    std::vector<PcscReaderState> states;
    if (!context.Establish(&failure) || !context.List_Readers(&names, &failure) ||
        !context.States(names, &states, &failure))
        return "PC/SC readers: none shown: " + failure + "\n";
    if (names.empty()) return "PC/SC readers: pcscd answers, and knows no reader\n";
    std::string out = "PC/SC readers (--pcsc INDEX or NAME):\n";
    char line[64];
    std::snprintf(line, sizeof line, "%-6s %-32s %s\n", "INDEX", "NAME", "STATE");
    out += line;
    // States keeps the order of names, so i is the index that Choose_Reader takes.
    for (std::size_t i = 0; i < states.size(); ++i) {
        // Only the index goes through the 64-byte line; the name, whose length the driver decides,
        // is appended to a string and cannot be cut short.
        std::snprintf(line, sizeof line, "%-6zu ", i);
        std::string row = line;
        std::string name = Shown_Name(states[i].name);
        // Pads but never cuts: a name over 32 bytes pushes its state to the right.
        if (name.size() < 32) name.resize(32, ' ');
        row += name + " " + Pcsc_State_Text(states[i].state);
        if (!states[i].atr.empty()) row += ", ATR " + qv::sim::ToHex(states[i].atr);
        out += row + "\n";
    }
    return out;
}

}  // namespace qvcard
