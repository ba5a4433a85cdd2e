/* A program compiled as MSVC compiles it (the header in its _MSC_VER form, Microsoft's object
 * format and calling conventions) and linked with the kit's qvreader.lib, with no C runtime:
 * a whole session on COM1. Its exit status names the first step that failed, 0 when none did.
 *   clang --target=i686-pc-windows-msvc -ffreestanding -c msvc_session.c -I KIT/include
 *   lld-link /entry:Session /subsystem:console /nodefaultlib msvc_session.obj KIT/lib/qvreader.lib
 */
#include "qvreader/qvreader.h"

enum {
    kOpened = 10,
    kSlotChosen,
    kPresent,
    kPoweredUp,
    kExchanged,
    kCardAnswered,
    kPoweredDown,
    kClosed,
};

int Session(void) {
    static const uint8_t getChallenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    uint8_t answer[36];
    uint8_t response[258];
    int32_t answerLength = 0;
    int32_t responseLength = 0;
    uint8_t present = 0;
    if (InitCom(1, 0) != QV_OK) return kOpened;
    if (Set_IFD(256) != QV_OK) return kSlotChosen; /* the low 8 bits: slot 1 */
    if (Check_Card_Insert(&present) != QV_OK || present != 1) return kPresent;
    if (ICC_Power_Up(answer, &answerLength) != QV_OK || answer[0] != 0x3B) return kPoweredUp;
    if (Exchange_APDU(getChallenge, 5, response, &responseLength) != QV_OK) return kExchanged;
    if (responseLength != 10 || response[8] != 0x90 || response[9] != 0x00) return kCardAnswered;
    if (ICC_Power_Down() != QV_OK) return kPoweredDown;
    return CloseCom() == QV_OK && Set_Baud(115200) == QV_IGNORED ? 0 : kClosed;
}
