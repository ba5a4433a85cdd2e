// Making a driver slot the Library's selected card slot.
#include "card_ops.h"
#include "interface/interface.h"

namespace qv::pcsc {

namespace {

// The selection value of each slot. The power-down carries it as its slot byte, and the
// reader reads 0 and 1 as slot 1: slot 2 is selected by its card type, 14.
constexpr std::int32_t kSelect[kSlotsPerReader] = {0, kCardTypeSlot2};

}  // namespace

void Select_Slot(Reader& r, int slot) {
    Set_IFD(*r.Lib, kSelect[slot - 1]);
}

}  // namespace qv::pcsc
