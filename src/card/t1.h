// The host side of the T=1 block protocol; the reader carries one block per frame.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

namespace t1 {
struct Budget;
}

// Within an exchange the budget bounds it too: no request goes out once it is spent. Both
// sides' sequence numbers start again from 0 and the card's IFSD from 32; the current slot's
// link and route say so.
ResultCode T1_Resync(Library& lib, const t1::Budget* budget = nullptr);
// Tells the card the IFSD of the Library's settings where another is in force, the card has
// not refused one, and the answer to come (at most answerLimit bytes) may not fit the IFSD in
// force: an S(IFS request). A card that does not answer with the S(IFS response) of the same
// value keeps its IFSD, is not asked again, and is resynchronised, since what it made of the
// request is not known. 0, or the failure of the request's send or of that resynchronisation.
ResultCode T1_Offer_Ifsd(Library& lib, T1Link* link, std::uint32_t answerLimit);
// The most a card may answer a command APDU with: the data its Le asks for (256 for Le 00,
// none without Le) and the status word.
std::uint32_t Apdu_Answer_Limit(const std::uint8_t* command, std::int32_t length);

}  // namespace qv
