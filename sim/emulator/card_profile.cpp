/*
 * Turns a card's name into a profile by exact, case-sensitive match on the kind; an unknown kind
 * or memory card gives no profile.
 */
#include "card_profile.h"

#include "memory_card.h"

namespace qv::emu {

std::optional<CardProfile> ParseCardProfile(std::string_view text) {
    CardProfile s;
    if (text == "none") return s;
    if (text == "t0") {
        s.kind = CardKind::T0;
        return s;
    }
    if (text == "t1") {
        s.kind = CardKind::T1;
        return s;
    }
    constexpr std::string_view kMemory = "memory:";
    // substr stops at the text's end, so a shorter text simply compares unequal.
    if (text.substr(0, kMemory.size()) == kMemory) {
        auto id = MemoryCardId(text.substr(kMemory.size()));
        if (!id) return std::nullopt;
        s.kind = CardKind::Memory;
        s.memoryId = *id;
        return s;
    }
    return std::nullopt;
}

}  // namespace qv::emu
