/* read_card: one whole session with a card reader through libqvreader.
 *
 * Opens the reader, checks that a card sits in slot 1, powers the card up and shows its ATR,
 * asks it for eight random bytes (GET CHALLENGE), shows the response and the card's status
 * word, powers the card down and closes the reader. Every call's result is checked and
 * printed with its meaning. Exit status: 0 when the card answered 90 00, 1 on any failure,
 * 2 on bad usage.
 *
 *   usage: read_card [PORT]    PORT 1-4 for COM1-COM4 (default 1), 5 for the USB reader
 *
 * Build it against the installed library (installed under a prefix of your own, the rpath
 * lets it find the library there):
 *   cc read_card.c $(pkg-config --cflags --libs qvreader) -o read_card \
 *      -Wl,-rpath,$(pkg-config --variable=libdir qvreader)
 * and try it on the reader emulator:
 *   qvreader-sim --serial /tmp/qv-com1 &
 *   QVREADER_COM1=/tmp/qv-com1 ./read_card
 * As a Windows program, from the developer's kit (README-windows.md; 32-bit):
 *   i686-w64-mingw32-gcc -I include examples/read_card.c -L lib -lqvreader -o read_card.exe
 *   cl /I include examples\read_card.c lib\qvreader.lib
 */
#include <stdio.h>
#include <stdlib.h>

#include <qvreader/qvreader.h>

enum { kAnswerSize = 36, kResponseSize = 258 };

#ifdef _WIN32
static const char kDevices[] =
    "COM1-COM4 are the system's serial ports; under Wine, the devices that "
    "HKLM\\Software\\Wine\\Ports maps them to";
#else
static const char kDevices[] =
    "on Linux the devices are set with QVREADER_COM1-QVREADER_COM4 and QVREADER_USB0";
#endif

static void print_hex(const char* label, const uint8_t* bytes, int32_t count) {
    printf("  %s:", label);
    for (int32_t i = 0; i < count; ++i)
        printf(" %02X", bytes[i]);
    printf("\n");
}

/* Prints a call's result with its meaning; true when it is QV_OK. */
static int succeeded(const char* call, int32_t result) {
    printf("%s: %d (%s)\n", call, (int)result, QV_Result_Text(result));
    return result == QV_OK;
}

/* Ends the session after a failure: the card off (if it was powered), the reader closed. */
static int give_up(const char* why, int powered) {
    fflush(stdout); /* the reason comes after the results it follows, also in one pipe */
    fprintf(stderr, "read_card: %s\n", why);
    if (powered) succeeded("ICC_Power_Down", ICC_Power_Down());
    succeeded("CloseCom", CloseCom());
    return 1;
}

static int parse_port(const char* text, int32_t* port) {
    char* end = NULL;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 5) return 0;
    *port = (int32_t)value;
    return 1;
}

int main(int argc, char** argv) {
    int32_t port = 1;
    if (argc > 2 || (argc == 2 && !parse_port(argv[1], &port))) {
        fprintf(stderr, "usage: read_card [PORT]  (1-4: COM1-COM4, default 1; 5: USB reader)\n");
        return 2;
    }

    const int32_t opened = InitCom(port, 0);
    if (!succeeded("InitCom", opened)) {
        fflush(stdout);
        fprintf(stderr, "read_card: cannot open the reader on port %d (%s)\n", (int)port,
                kDevices);
        return 1;
    }
    succeeded("Set_IFD", Set_IFD(0)); /* slot 1 */

    uint8_t present = 0;
    if (!succeeded("Check_Card_Insert", Check_Card_Insert(&present)))
        return give_up("the reader did not say whether a card is in the slot", 0);
    if (!present) return give_up("no card in the slot", 0);
    printf("  a card is in the slot\n");

    /* The answer: a processor card's ATR (it begins with 3B) followed by the reader's two
     * status bytes; for a memory card its one-byte family code and the status bytes. */
    uint8_t answer[kAnswerSize];
    int32_t answerLength = 0;
    if (!succeeded("ICC_Power_Up", ICC_Power_Up(answer, &answerLength)))
        return give_up("the card did not power up", 0);
    if (answerLength < 3) return give_up("the answer holds no ATR", 1);
    print_hex(answer[0] == 0x3B ? "ATR" : "memory card family", answer, answerLength - 2);
    print_hex("reader status", answer + answerLength - 2, 2);
    if (answer[0] != 0x3B) return give_up("a memory card: it takes no APDUs", 1);

    static const uint8_t getChallenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    uint8_t response[kResponseSize];
    int32_t responseLength = 0;
    const int32_t exchanged =
        Exchange_APDU(getChallenge, (int32_t)sizeof getChallenge, response, &responseLength);
    print_hex("command", getChallenge, (int32_t)sizeof getChallenge);
    if (exchanged == QV_STATUS_WORD) {
        /* Two bytes beginning 70 or FF: the reader's own report, not the card's. */
        succeeded("Exchange_APDU", exchanged);
        print_hex("reader report", response, responseLength);
        return give_up("the reader answered in the card's place (a card pulled out: 70 02)", 1);
    }
    if (!succeeded("Exchange_APDU", exchanged)) return give_up("the exchange failed", 1);
    /* QV_OK: the response is the card's data followed by its status word SW1 SW2. */
    if (responseLength < 2) return give_up("the response holds no status word", 1);
    print_hex("data", response, responseLength - 2);
    print_hex("status word", response + responseLength - 2, 2);
    const int cardOk = response[responseLength - 2] == 0x90 && response[responseLength - 1] == 0x00;
    if (!cardOk) return give_up("the card refused the command (status word not 90 00)", 1);

    if (!succeeded("ICC_Power_Down", ICC_Power_Down())) return give_up("power-down failed", 0);
    succeeded("CloseCom", CloseCom());
    return 0;
}
