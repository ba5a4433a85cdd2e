// The cards an ATR is known as, from pcsc-tools' list of ATRs where it is installed: each
// entry an ATR pattern (hex digits, '.' for any digit, [..] for one of several, '*' for any
// number of the one before) and its lines of text. The list is outside input: read with
// bounds, its text shown without control characters, a pattern of another shape passed over.
#pragma once

#include <string>
#include <vector>

#include "hex.h"

namespace qvcard {

using qv::sim::Bytes;

struct AtrMatch {
    std::string pattern;
    std::vector<std::string> text;
};

// Whether pattern, one ATR line of the list, matches the ATR as "3B 95 11 ..." whole; false
// also for a pattern this reader does not understand.
bool Atr_Pattern_Matches(const std::string& pattern, const std::string& atrText);

// The entries of the list at path that match the ATR; false when there is no such file.
bool Find_Known_Cards(const std::string& path, const Bytes& atr, std::vector<AtrMatch>* found);

// The lists looked for, the user's own first: $XDG_CACHE_HOME (else ~/.cache)
// /smartcard_list.txt, then /usr/share/pcsc/smartcard_list.txt.
std::vector<std::string> Atr_List_Paths();

// For `atr`: "Known as (FILE):" and the matching entries, or that the list has none; empty
// where no list is installed.
std::string Describe_Known_Cards(const Bytes& atr);

}  // namespace qvcard
