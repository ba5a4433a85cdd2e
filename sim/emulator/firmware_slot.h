// One slot of the reader: the card it holds (if any) and whether it is in and powered.
#pragma once

#include "atr.h"
#include "firmware.h"

namespace qv::emu {

struct Firmware::Slot {
    Slot(const CardProfile& s, std::uint64_t seed)
        : profile(s),
          atr(!s.atr.empty()           ? s.atr
              : s.kind == CardKind::T1 ? DefaultT1Atr()
                                       : DefaultT0Atr()),
          present(s.kind != CardKind::None),
          app(s.kind == CardKind::T1 ? "QVSIM CARD T=1" : "QVSIM CARD T=0", seed,
              s.strict && s.kind == CardKind::T1) {
        if (atr.size() > kMaxAtr) atr.resize(kMaxAtr);
    }
    bool IsProcessor() const {
        return profile.kind == CardKind::T0 || profile.kind == CardKind::T1 || IsExternal();
    }
    bool IsExternal() const { return profile.kind == CardKind::External && profile.external; }
    // A card outside the emulator speaks what its ATR names.
    bool SpeaksT1() const {
        return profile.kind == CardKind::T1 || (IsExternal() && AtrProtocol(atr) == 1);
    }

    CardProfile profile;
    Bytes atr;
    bool present;
    bool powered = false;
    bool removedByFault = false;
    CardApp app;
    T0Card t0;
    T1Card t1;
};

}  // namespace qv::emu
