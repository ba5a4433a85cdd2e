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
// startMs: the Os clock when the exchange began (its opening resynchronisation), from which its
// budget runs. link (nullptr: none kept): the card's link, whose N(S) the first I-block takes
// and which is left with the next one, and out of sync after an exchange that did not end in
// the card's answer.
ResultCode T1_Transceive(Library& lib, const std::uint8_t* command, std::int32_t length,
                         std::uint8_t* response, std::uint32_t* responseLength,
                         std::uint32_t responseCapacity, std::uint32_t startMs, T1Link* link);
// waitLeftMs: how long the exchange may still wait, which a WTX request does not prolong past
// (though never below the transaction's own time-out).
ResultCode T1_Answer_S_Request(Library& lib, std::uint8_t type, std::uint8_t value,
                               std::uint32_t waitLeftMs = UINT32_MAX);

}  // namespace qv
