// Answers-to-Reset of the emulated processor cards.
#pragma once

#include "bytes.h"

namespace qv::emu {

inline constexpr std::size_t kMaxAtr = 33;

// T=0: TA1 0x11, TD1 announcing TC2 (WI 10), five historical bytes "QV-T0". No TCK.
Bytes DefaultT0Atr();
// T=1: TA1 0x11, TC1 0xFF, TD1 -> T=1 and TD2; TD2 announcing TA3 (IFSC 0xFE), TB3 (BWI 4,
// CWI 5) and TD3 -> TA4; historical bytes "QV-T1"; TCK.
Bytes DefaultT1Atr();

// The check byte: the exclusive-or of T0 up to the last byte before it.
std::uint8_t AtrCheck(const Bytes& atrWithoutTck);

// The IFSC the ATR gives a T=1 card: the first TA(i), i >= 3, after a TD(i-1) announcing
// T=1; 32 when there is none; the value is taken as it stands.
std::uint8_t AtrIfsc(const Bytes& atr);

// The protocol a card with this ATR speaks after it: the one TA2 names (specific mode), else
// the first one TD1 offers, else T=0.
int AtrProtocol(const Bytes& atr);

}  // namespace qv::emu
