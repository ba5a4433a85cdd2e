// Every result code an application can see has its own short meaning; any other value says so.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qvreader/qvreader.h"

namespace {

TEST(ResultText, EveryCodeHasItsOwnMeaning) {
    // The list is kept by hand: a new result code is checked only once it is added here.
    const int codes[] = {QV_OK,
                         QV_IGNORED,
                         QV_BAD_ARGUMENT,
                         QV_USB_SHORT_READ,
                         QV_SERIAL_OVERRUN,
                         QV_SERIAL_FRAMING,
                         QV_SERIAL_PARITY,
                         QV_NO_START_BYTE,
                         QV_REPLY_TIMEOUT,
                         QV_BAD_CHECKSUM,
                         QV_SERIAL_RX_OVERFLOW,
                         QV_USB_BAD_PACKET,
                         QV_SERIAL_IO_ERROR,
                         QV_USB_READ_FAILED,
                         QV_USB_WRITE_FAILED,
                         QV_BAD_DI,
                         QV_SERIAL_ERROR,
                         QV_OPEN_FAILED,
                         QV_PORT_SETTINGS,
                         QV_NO_READER,
                         QV_BAD_TS,
                         QV_UNKNOWN_MEMORY_CARD,
                         QV_T1_ABORTED,
                         QV_T1_FAILED,
                         QV_NOT_SUPPORTED,
                         QV_EMPTY_REPLY,
                         QV_RESPONSE_TOO_LONG,
                         QV_NO_ANSWER,
                         QV_STATUS_WORD};
    // 2 is the sample for a value that is no result code. Its text is pinned first, because the
    // loop then uses it to recognise codes without a meaning.
    const std::string unknown = QV_Result_Text(2);
    EXPECT_EQ(unknown, "unknown result code");
    std::set<std::string> seen;
    for (int code : codes) {
        // Copied into a string, so that the set compares characters and not pointers.
        const std::string text = QV_Result_Text(code);
        EXPECT_NE(text, unknown) << code;
        // insert reports false in second when the text is already present, which names the later
        // of the two codes that share it.
        EXPECT_TRUE(seen.insert(text).second) << code << " shares its text: " << text;
    }
    // Holds only if each entry added a new text; a code listed twice also makes the set too small.
    EXPECT_EQ(seen.size(), std::size(codes));
}

}  // namespace
