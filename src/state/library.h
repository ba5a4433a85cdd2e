// The one context object: the reader state, the port table and the Os they talk to.
#pragma once

#include "os/os.h"
#include "state/library_settings.h"
#include "state/port_directory.h"
#include "state/reader_state.h"

namespace qv {

struct Library {
    explicit Library(Os& os, LibrarySettings settings = {}) : os(os), Settings(settings) {}
    // The wire as the library has always spoken it, with the receive mode given.
    Library(Os& os, ReceiveMode receive) : os(os) { Settings.Receive = receive; }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    Os& os;
    // What the form that made the Library chose; the reader state is the same under all.
    LibrarySettings Settings;
    ReaderState rs;
    PortSlot PortTable[kSlotCount];

    // Slot numbers run from 1 to 8.
    PortSlot& Slot(int slot) { return PortTable[slot - 1]; }
    // The current slot, or nullptr while CurrentPortIndex names none.
    PortSlot* Current_Slot() {
        return rs.CurrentPortIndex > 0 && rs.CurrentPortIndex <= kSlotCount
                   ? &Slot(rs.CurrentPortIndex)
                   : nullptr;
    }
};

}  // namespace qv
