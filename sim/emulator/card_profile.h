// What sits in a slot: a T=0 or T=1 processor card, a memory card, a card outside the
// emulator, or nothing.
#pragma once

#include <optional>
#include <string_view>

#include "bytes.h"
#include "external_card.h"

namespace qv::emu {

enum class CardKind { None, T0, T1, Memory, External };

struct CardProfile {
    CardKind kind = CardKind::None;
    Bytes atr;       // processor cards; empty: the kind's default ATR
    Bytes memoryId;  // memory cards: four or two identification bytes
    // A T=1 card that holds the host to the APDU's case: an Le on a command that returns no
    // data is refused (a T=0 command always has its fifth byte, so this is T=1's alone).
    bool strict = false;
    // CardKind::External: the card, whose own ATR counts unless atr is given; the slot speaks
    // the protocol that ATR names.
    ExternalCard* external = nullptr;
};

// "t0", "t1", "memory:NAME" (NAME as MemoryCardId reads it) or "none".
std::optional<CardProfile> ParseCardProfile(std::string_view text);

}  // namespace qv::emu
