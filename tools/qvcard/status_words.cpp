/*
 * Turns two-byte status words into text for the user and tells the reader's own reports from a
 * card's answer. A card's status word is first looked up as a whole value, and only then by its
 * first byte, from the narrow patterns to the broad classes. Reader reports have a table of their
 * own, because their first byte lies outside what a card may send. The functions keep no state, so
 * they can be called in any order.
 */
#include "status_words.h"

#include <cstdio>

#include "state/reader_reports.h"

namespace qvcard {

std::string Status_Word_Text(std::uint8_t sw1, std::uint8_t sw2) {
    // Both bytes widen before the shift, so 0x6A and 0x82 give 0x6A82.
    const unsigned sw = sw1 << 8 | sw2;
    switch (sw) {
        case 0x9000:
            return "success";
        case 0x6281:
            return "warning: part of the returned data may be corrupted";
        case 0x6282:
            return "warning: end of file reached before reading Le bytes";
        case 0x6283:
            return "warning: selected file invalidated";
        case 0x6581:
            return "memory failure";
        case 0x6700:
            return "wrong length";
        case 0x6881:
            return "logical channel not supported";
        case 0x6882:
            return "secure messaging not supported";
        case 0x6981:
            return "command incompatible with file structure";
        case 0x6982:
            return "security status not satisfied";
        case 0x6983:
            return "authentication method blocked";
        case 0x6984:
            return "referenced data invalidated";
        case 0x6985:
            return "conditions of use not satisfied";
        case 0x6986:
            return "command not allowed (no current EF)";
        case 0x6A80:
            return "incorrect parameters in the data field";
        case 0x6A81:
            return "function not supported";
        case 0x6A82:
            return "file or application not found";
        case 0x6A83:
            return "record not found";
        case 0x6A84:
            return "not enough memory space in the file";
        case 0x6A86:
            return "incorrect parameters P1-P2";
        case 0x6A88:
            return "referenced data not found";
        case 0x6B00:
            return "wrong parameters P1-P2 (offset outside the EF)";
        case 0x6D00:
            return "instruction code not supported or invalid";
        case 0x6E00:
            return "class not supported";
        case 0x6F00:
            return "no precise diagnosis";
        default:
            break;
    }
    // A count of zero stands for 256, which one byte cannot hold: 61 10 gives 16, 61 00 gives 256.
    // The same holds for 6C below.
    if (sw1 == 0x61) return std::to_string(sw2 ? sw2 : 256) + " response bytes still available";
    if (sw1 == 0x6C) return "wrong Le: " + std::to_string(sw2 ? sw2 : 256) + " bytes available";
    // Must come before the general 0x63 warning, which would swallow the counter: 63 C2 gives 2
    // tries left.
    if (sw1 == 0x63 && (sw2 & 0xF0) == 0xC0)
        return "verification failed, " + std::to_string(sw2 & 0x0F) + " tries left";
    if (sw1 == 0x62 || sw1 == 0x63) return "warning";
    if (sw1 == 0x64 || sw1 == 0x65) return "execution error";
    // Catches values that the table lacks, such as 6A 87; 0x6C has already returned above.
    if (sw1 >= 0x67 && sw1 <= 0x6F) return "checking error";
    return "unknown status";
}

bool Is_Reader_Report(const std::uint8_t* response, std::size_t length) {
    // The length is tested first, so an empty or one-byte response is not read past its end, and
    // longer card data that happens to begin with 0x70 is no report. Only the first byte is passed
    // on: 70 02 is asked about as 0x7000.
    return length == 2 && qv::Is_Reader_Report(static_cast<std::uint16_t>(response[0] << 8));
}

std::string Reader_Report_Text(std::uint8_t sw1, std::uint8_t sw2) {
    // Stands for a report that has no case below, so the text still shows its two bytes.
    const char* meaning = "a report of the reader's own";
    switch (sw1 << 8 | sw2) {
        case kReportNoCard:
            meaning = "no card in the slot";
            break;
        case 0x7003:
            meaning = "the card is not powered, or is a memory card";
            break;
        case qv::kReportNoBlock:
            meaning = "the card's T=1 block did not arrive intact";
            break;
        default:
            break;
    }
    // The longest meaning makes 70 characters with the prefix; a new one that outgrows the array
    // would be cut by snprintf.
    char text[96];
    std::snprintf(text, sizeof text, "the reader reports %02X %02X: %s", sw1, sw2, meaning);
    return text;
}

}  // namespace qvcard
