// Choosing the slot: the Library's selection, and the end of the other slot's T=1 exchange.
#include "card/card.h"
#include "card_ops.h"
#include "interface/interface.h"
#include "log.h"
#include "qvreader/qvreader.h"

namespace qv::pcsc {

namespace {

// The selection value of each slot. The power-down carries it as its slot byte, and the
// reader reads 0 and 1 as slot 1: slot 2 is selected by its card type, 14.
constexpr std::int32_t kSelect[kSlotsPerReader] = {0, 14};

}  // namespace

void Select_Slot(Reader& r, int slot) {
    Set_IFD(*r.Lib, kSelect[slot - 1]);
}

void End_Other_T1_Exchange(Reader& r, std::uint32_t lun, int slot) {
    Library& lib = *r.Lib;
    if (r.T1Slot != 0 && r.T1Slot != slot) {
        // T=1 blocks go to the card address 10 whichever slot holds the card, so after a T=1
        // exchange the reader would take this slot's next frame for one more block. A reader
        // command of the driver's own ends that exchange; the card status costs nothing.
        std::uint8_t present = 0;
        const ResultCode res = Check_Card_Insert(lib, &present);
        if (res != QV_OK) {
            Log_Result(lun, "ending the other slot's T=1 exchange (card status)", res);
        } else {
            r.T1Slot = 0;
            if (const int said = Status_Speaks_For(r)) Learn_Presence(r, said, present != 0);
        }
    }
}

}  // namespace qv::pcsc
