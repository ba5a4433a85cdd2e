#include "app_session.h"

#include <stdio.h>
#include <string.h>

#include "qvreader/qvreader.h"

static const uint8_t kAid[] = {0xF0, 0x51, 0x56, 0x53, 0x49, 0x4D, 0x01};
static const uint8_t kSw9000[] = {0x90, 0x00};

int qv_check_result(const char* what, int32_t got, int32_t want) {
    printf("%-32s -> %d (%s)\n", what, (int)got, QV_Result_Text(got));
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

int qv_exchange(const struct QvCalls* qv, const char* what, const uint8_t* cmd, int32_t len,
                const uint8_t* want, int32_t wantLen) {
    uint8_t resp[300];
    int32_t respLen = -1;
    memset(resp, 0xA5, sizeof resp);
    if (!qv_check_result(what, qv->Exchange_APDU(cmd, len, resp, &respLen), QV_OK)) return 0;
    print_bytes("response", resp, respLen);
    if (respLen != wantLen || memcmp(resp, want, (size_t)wantLen) != 0) {
        printf("FAIL %s: response differs from the expected %d bytes\n", what, (int)wantLen);
        print_bytes("expected", want, wantLen);
        return 0;
    }
    return 1;
}

/* The echo's answer to Le n (1 to 256): bytes 0, 1, 2, ... and 90 00; its length. */
static int32_t echo_answer(uint8_t* out, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = (uint8_t)i;
    out[n] = 0x90;
    out[n + 1] = 0x00;
    return (int32_t)n + 2;
}

static int power_up(const struct QvCalls* qv) {
    uint8_t atr[64];
    int32_t atrLen = -1;
    if (!qv_check_result("ICC_Power_Up", qv->ICC_Power_Up(atr, &atrLen), QV_OK)) return 0;
    print_bytes("ATR and reader status", atr, atrLen);
    /* An ATR of at least TS and T0, then the reader's two status bytes. */
    if (atrLen < 4 || atrLen > 36 || atr[0] != 0x3B) {
        printf("FAIL ICC_Power_Up: no processor card's ATR\n");
        return 0;
    }
    return 1;
}

static int card_present(const struct QvCalls* qv) {
    uint8_t present = 0xEE;
    if (!qv_check_result("Check_Card_Insert", qv->Check_Card_Insert(&present), QV_OK)) return 0;
    printf("  present: %d\n", present);
    if (present != 1) {
        printf("FAIL Check_Card_Insert: the card is in the slot\n");
        return 0;
    }
    return 1;
}

/* The card's application, then one command of each case (the echo command answers each as
 * its case asks) and a file that is not there, whose status word comes back as result 0.
 * A case-1 command goes out with P3 00, which the card takes as Le 00: 256 bytes, the longest
 * short response; a T=1 command of case 3 carries a trailing Le 00, so its data comes back. */
static int every_case(const struct QvCalls* qv, int slot) {
    uint8_t select[5 + sizeof kAid] = {0x00, 0xA4, 0x04, 0x0C, sizeof kAid};
    static const uint8_t case1[] = {0x00, 0xEE, 0x00, 0x00};
    static const uint8_t case2[] = {0x00, 0xEE, 0x00, 0x00, 0x20};
    static const uint8_t case3[] = {0x00, 0xEE, 0x00, 0x00, 0x03, 0x11, 0x13, 0x7E};
    static const uint8_t case3Back[] = {0x11, 0x13, 0x7E, 0x90, 0x00};
    static const uint8_t missing[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x12, 0x34};
    static const uint8_t notFound[] = {0x6A, 0x82};
    uint8_t pattern[256 + 2];
    echo_answer(pattern, 256);
    uint8_t pattern32[0x20 + 2];
    echo_answer(pattern32, 0x20);
    memcpy(select + 5, kAid, sizeof kAid);
    return qv_exchange(qv, "SELECT application by AID", select, (int32_t)sizeof select, kSw9000,
                       2) &&
           qv_exchange(qv, "ECHO case 1 (Le 00 on the wire: 256 bytes)", case1,
                       (int32_t)sizeof case1, pattern, (int32_t)sizeof pattern) &&
           qv_exchange(qv, "ECHO case 2, 32 bytes", case2, (int32_t)sizeof case2, pattern32,
                       (int32_t)sizeof pattern32) &&
           (slot == kQvSlotT1
                ? qv_exchange(qv, "ECHO case 3, XON and XOFF (Le 00 on T=1)", case3,
                              (int32_t)sizeof case3, case3Back, (int32_t)sizeof case3Back)
                : qv_exchange(qv, "ECHO case 3, XON and XOFF", case3, (int32_t)sizeof case3,
                              kSw9000, 2)) &&
           qv_exchange(qv, "SELECT missing file", missing, (int32_t)sizeof missing, notFound, 2);
}

/* 255 data bytes out and 255 back (more than one block each way on T=1). The T=0 card keeps
 * its answer behind 61 FF for a GET RESPONSE. */
static int echo_255(const struct QvCalls* qv, int slot) {
    uint8_t cmd[4 + 1 + 255 + 1] = {0x00, 0xEE, 0x00, 0x00, 0xFF};
    static const uint8_t getResponse[] = {0x00, 0xC0, 0x00, 0x00, 0xFF};
    static const uint8_t more[] = {0x61, 0xFF};
    uint8_t want[255 + 2];
    for (int i = 0; i < 255; ++i)
        cmd[5 + i] = want[i] = (uint8_t)(0xFF - i);
    cmd[5 + 255] = 0xFF;
    want[255] = 0x90;
    want[256] = 0x00;
    if (slot == kQvSlotT1)
        return qv_exchange(qv, "ECHO 255 bytes both ways", cmd, (int32_t)sizeof cmd, want,
                           (int32_t)sizeof want);
    return qv_exchange(qv, "ECHO 255 bytes out", cmd, (int32_t)sizeof cmd, more, 2) &&
           qv_exchange(qv, "GET RESPONSE 255 bytes", getResponse, (int32_t)sizeof getResponse, want,
                       (int32_t)sizeof want);
}

int qv_card_session(const struct QvCalls* qv, int slot) {
    printf("-- slot %d\n", slot);
    return qv_check_result("Set_IFD", qv->Set_IFD(slot), QV_OK) && power_up(qv) && every_case(qv, slot) &&
           echo_255(qv, slot) && card_present(qv) &&
           qv_check_result("ICC_Power_Down", qv->ICC_Power_Down(), QV_OK);
}

/* Both cards powered and the slots taken in turn: a command to the T=0 card in slot 1 right
 * after a T=1 exchange with slot 2 reaches its own card, though the reader takes the frames to
 * the card address 10 for the T=1 card's until a reader command ends that exchange. */
int qv_alternate_slots(const struct QvCalls* qv) {
    /* Each card is asked for its own length, so that no answer passes for the other's. */
    static const uint8_t echo16[] = {0x00, 0xEE, 0x00, 0x00, 0x10};
    static const uint8_t echo32[] = {0x00, 0xEE, 0x00, 0x00, 0x20};
    uint8_t want[0x20 + 2];
    echo_answer(want, 0x20);
    uint8_t want16[0x10 + 2];
    echo_answer(want16, 0x10);
    printf("-- both slots in turn\n");
    if (!qv_check_result("Set_IFD slot 1", qv->Set_IFD(kQvSlotT0), QV_OK) || !power_up(qv) ||
        !qv_check_result("Set_IFD slot 2", qv->Set_IFD(kQvSlotT1), QV_OK) || !power_up(qv))
        return 0;
    for (int round = 0; round < 3; ++round) {
        if (!qv_check_result("Set_IFD slot 2", qv->Set_IFD(kQvSlotT1), QV_OK) ||
            !qv_exchange(qv, "ECHO 32 bytes, T=1", echo32, (int32_t)sizeof echo32, want,
                         (int32_t)sizeof want) ||
            !qv_check_result("Set_IFD slot 1", qv->Set_IFD(kQvSlotT0), QV_OK) ||
            !qv_exchange(qv, "ECHO 16 bytes, T=0 right after", echo16, (int32_t)sizeof echo16,
                         want16, (int32_t)sizeof want16))
            return 0;
    }
    return qv_check_result("ICC_Power_Down slot 1", qv->ICC_Power_Down(), QV_OK) &&
           qv_check_result("Set_IFD slot 2", qv->Set_IFD(kQvSlotT1), QV_OK) &&
           qv_check_result("ICC_Power_Down slot 2", qv->ICC_Power_Down(), QV_OK);
}
