// The one context object: the reader state, the port table and the Os they talk to.
#pragma once

#include "os/os.h"
#include "state/port_directory.h"
#include "state/reader_state.h"
#include "state/receive_mode.h"

namespace qv {

struct Library {
    explicit Library(Os& os, ReceiveMode receive = ReceiveMode::Interval)
        : os(os), Receive(receive) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    Os& os;
    // How serial replies are received; the reader state is the same in both modes.
    ReceiveMode Receive;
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
