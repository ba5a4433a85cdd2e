/* An application's whole session with a reader, through the public header alone: open the
 * port given as the argument, then on each slot power the card up, talk to its application,
 * ask whether the card is there and power it down; close. Every result is printed; the first
 * unexpected one ends the run with a non-zero exit. The driver script points the library at
 * an emulated reader through QVREADER_COM1 / QVREADER_USB0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvreader/qvreader.h"

static const uint8_t kAid[] = {0xF0, 0x51, 0x56, 0x53, 0x49, 0x4D, 0x01};

enum { kSlotT0 = 0, kSlotT1 = 1 };

static int check_result(const char* what, int32_t got, int32_t want) {
    printf("%-28s -> %d (%s)\n", what, (int)got, QV_Result_Text(got));
    if (got == want) return 1;
    printf("FAIL %s: want %d (%s)\n", what, (int)want, QV_Result_Text(want));
    return 0;
}

static void print_bytes(const char* what, const uint8_t* b, int32_t n) {
    printf("  %s (%d):", what, (int)n);
    for (int32_t i = 0; i < n && i < 24; ++i)
        printf(" %02X", b[i]);
    if (n > 24) printf(" ...");
    printf("\n");
}

/* Sends one APDU and wants result 0 with exactly the expected response (data and SW1 SW2). */
static int exchange(const char* what, const uint8_t* cmd, int32_t len, const uint8_t* want,
                    int32_t wantLen) {
    uint8_t resp[300];
    int32_t respLen = -1;
    memset(resp, 0xA5, sizeof resp);
    if (!check_result(what, Exchange_APDU(cmd, len, resp, &respLen), QV_OK)) return 0;
    print_bytes("response", resp, respLen);
    if (respLen != wantLen || memcmp(resp, want, (size_t)wantLen) != 0) {
        printf("FAIL %s: response differs from the expected %d bytes\n", what, (int)wantLen);
        print_bytes("expected", want, wantLen);
        return 0;
    }
    return 1;
}

static int power_up(void) {
    uint8_t atr[64];
    int32_t atrLen = -1;
    if (!check_result("ICC_Power_Up", ICC_Power_Up(atr, &atrLen), QV_OK)) return 0;
    print_bytes("ATR and reader status", atr, atrLen);
    /* An ATR of at least TS and T0, then the reader's two status bytes. */
    if (atrLen < 4 || atrLen > 36 || atr[0] != 0x3B) {
        printf("FAIL ICC_Power_Up: no processor card's ATR\n");
        return 0;
    }
    return 1;
}

static int card_present(void) {
    uint8_t present = 0xEE;
    if (!check_result("Check_Card_Insert", Check_Card_Insert(&present), QV_OK)) return 0;
    printf("  present: %d\n", present);
    if (present != 1) {
        printf("FAIL Check_Card_Insert: the card is in the slot\n");
        return 0;
    }
    return 1;
}

static int select_application(void) {
    uint8_t cmd[5 + sizeof kAid] = {0x00, 0xA4, 0x04, 0x0C, sizeof kAid};
    static const uint8_t ok[] = {0x90, 0x00};
    memcpy(cmd + 5, kAid, sizeof kAid);
    return exchange("SELECT application by AID", cmd, (int32_t)sizeof cmd, ok, 2);
}

/* T=0 card: the application, a file that is not there (the card's status word comes back as
 * result 0) and a short ECHO with response data. */
static int talk_t0(void) {
    static const uint8_t selectMissing[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x12, 0x34};
    static const uint8_t notFound[] = {0x6A, 0x82};
    static const uint8_t echo[] = {0x00, 0xEE, 0x00, 0x00, 0x20};
    uint8_t pattern[0x20 + 2];
    for (int i = 0; i < 0x20; ++i)
        pattern[i] = (uint8_t)i;
    pattern[0x20] = 0x90;
    pattern[0x20 + 1] = 0x00;
    return select_application() &&
           exchange("SELECT missing file", selectMissing, (int32_t)sizeof selectMissing, notFound,
                    2) &&
           exchange("ECHO 32 bytes", echo, (int32_t)sizeof echo, pattern, (int32_t)sizeof pattern);
}

/* T=1 card: 255 data bytes out and 255 back, more than one block each way. */
static int talk_t1(void) {
    uint8_t cmd[4 + 1 + 255 + 1] = {0x00, 0xEE, 0x00, 0x00, 0xFF};
    uint8_t want[255 + 2];
    for (int i = 0; i < 255; ++i)
        cmd[5 + i] = want[i] = (uint8_t)(0xFF - i);
    cmd[5 + 255] = 0xFF;
    want[255] = 0x90;
    want[256] = 0x00;
    return select_application() && exchange("ECHO 255 bytes both ways", cmd, (int32_t)sizeof cmd,
                                            want, (int32_t)sizeof want);
}

static int session(int slot) {
    printf("-- slot %d\n", slot);
    return check_result("Set_IFD", Set_IFD(slot), QV_OK) && power_up() &&
           (slot == kSlotT0 ? talk_t0() : talk_t1()) && card_present() &&
           check_result("ICC_Power_Down", ICC_Power_Down(), QV_OK);
}

int main(int argc, char** argv) {
    char* end = NULL;
    long port = argc == 2 ? strtol(argv[1], &end, 10) : -1;
    if (argc != 2 || *argv[1] == '\0' || *end != '\0' || port < 0 || port > 9) {
        fprintf(stderr, "usage: %s PORT (0 to 4 serial, 5 and above USB)\n", argv[0]);
        return 2;
    }
    printf("-- port %ld\n", port);
    if (!check_result("InitCom", InitCom((int32_t)port, 0), QV_OK)) return 1;
    const int ok = session(kSlotT0) && session(kSlotT1);
    /* Closed whatever happened, so that the reader sees the line go. */
    const int closed = check_result("CloseCom", CloseCom(), QV_OK);
    return ok && closed ? 0 : 1;
}
