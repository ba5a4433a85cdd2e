/* The receive table through qvreader.dll under Wine: one reply a row, from the emulator on a
 * COM port, with the row's fault on every frame from the measured call on. The script runs
 * each row in both receive modes (QVREADER_RECEIVE=interval and frame); both must give the
 * row's result, so that a pause near the 40 ms gap is judged the same way by the port's
 * interval time-out and by the frame-complete receive's own clock.
 * usage: qv_receive_client rows             the rows: NAME FAULT (- for none)
 *        qv_receive_client setup PORT       the calls before a row's, for counting its frames
 *        qv_receive_client run PORT NAME    a row: the setup, then its call, timed */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvreader/qvreader.h"

enum Call { kCardStatus, kEcho256 };

struct Row {
    const char* name;
    const char* fault; /* the emulator's --fault, without its frame window */
    enum Call call;
    int32_t result;
    const char* resultName;
};

#define RESULT(r) r, #r

/* A fault on every frame of the call, its retries included: a cut reply's second burst lands
 * in the next attempt's receive, which then fails its check value. The emulator's pause is
 * between the two halves of the reply. The pauses keep 10 ms from the 40 ms gap: the
 * frame-complete receive learns of a byte at the end of the 5 ms read it came in, so it may
 * take a pause for up to a read's length shorter than it was. */
static const struct Row kRows[] = {
    {"WholeReply", "-", kCardStatus, RESULT(QV_OK)},
    {"LongReply", "-", kEcho256, RESULT(QV_OK)},
    {"PauseOf30MsDoesNotCut", "gap=30", kCardStatus, RESULT(QV_OK)},
    {"PauseOf35MsDoesNotCut", "gap=35", kCardStatus, RESULT(QV_OK)},
    {"PauseOf50MsCuts", "gap=50", kCardStatus, RESULT(QV_BAD_CHECKSUM)},
    {"PauseOf60MsCuts", "gap=60", kCardStatus, RESULT(QV_BAD_CHECKSUM)},
    {"Junk98", "junk=98", kCardStatus, RESULT(QV_OK)},
    {"Junk99", "junk=99", kCardStatus, RESULT(QV_NO_START_BYTE)},
    {"BadSum", "badsum", kCardStatus, RESULT(QV_BAD_CHECKSUM)},
};
enum { kRowCount = sizeof kRows / sizeof kRows[0] };

static double now_ms(void) {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)f.QuadPart;
}

/* Open the reader and power the card in slot 1 up. */
static int setup(int32_t port) {
    uint8_t atr[64];
    int32_t atrLength = 0;
    int32_t r = InitCom(port, 0);
    if (r != QV_OK) {
        printf("FAIL InitCom(%d): result %d: %s\n", (int)port, (int)r, QV_Result_Text(r));
        return 0;
    }
    r = Set_IFD(0);
    if (r == QV_OK) r = ICC_Power_Up(atr, &atrLength);
    if (r != QV_OK) {
        printf("FAIL power-up: result %d: %s\n", (int)r, QV_Result_Text(r));
        return 0;
    }
    return 1;
}

static int32_t call(enum Call c, int32_t* length) {
    if (c == kCardStatus) {
        uint8_t present = 0xAA;
        const int32_t r = Check_Card_Insert(&present);
        *length = present;
        return r;
    }
    /* ECHO with Le 00: 256 bytes and the status word, a 263-byte frame. */
    static const uint8_t echo[] = {0x00, 0xEE, 0x00, 0x00, 0x00};
    static uint8_t response[512];
    return Exchange_APDU(echo, (int32_t)sizeof echo, response, length);
}

static int run(int32_t port, const char* name) {
    const struct Row* row = NULL;
    for (int i = 0; i < kRowCount; ++i)
        if (strcmp(kRows[i].name, name) == 0) row = &kRows[i];
    if (!row) {
        printf("FAIL no row %s\n", name);
        return 0;
    }
    if (!setup(port)) return 0;
    const char* mode = getenv("QVREADER_RECEIVE");
    int32_t length = -1;
    const double start = now_ms();
    const int32_t r = call(row->call, &length);
    const double took = now_ms() - start;
    /* A whole reply also brings its whole answer: a card present, or 258 bytes. */
    const int32_t wantLength = row->call == kCardStatus ? 1 : 258;
    const int whole = r != QV_OK || length == wantLength;
    if (r == row->result && whole) {
        printf("ok   %-22s %-8s %s in %.1f ms\n", row->name, mode ? mode : "default",
               row->resultName, took);
        return 1;
    }
    printf("FAIL %-22s %-8s result %d (%s), length %d, in %.1f ms; want %s\n", row->name,
           mode ? mode : "default", (int)r, QV_Result_Text(r), (int)length, took, row->resultName);
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc == 2 && strcmp(argv[1], "rows") == 0) {
        for (int i = 0; i < kRowCount; ++i)
            printf("%s %s\n", kRows[i].name, kRows[i].fault);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "setup") == 0) return setup(atoi(argv[2])) ? 0 : 1;
    if (argc == 4 && strcmp(argv[1], "run") == 0) return run(atoi(argv[2]), argv[3]) ? 0 : 1;
    fprintf(stderr, "usage: %s rows | setup PORT | run PORT NAME\n", argv[0]);
    return 2;
}
