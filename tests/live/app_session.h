/* An application's session with a card through the library's calls, shared by the Linux
 * application (linked against the shared library) and the Windows one (which finds the calls
 * in the DLL itself). Every result is printed; the first unexpected one fails the session. */
#ifndef QV_APP_SESSION_H
#define QV_APP_SESSION_H

#include <stdint.h>

/* Every call removes its own arguments on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define QV_SESSION_CALL __stdcall
#else
#define QV_SESSION_CALL
#endif

/* The calls a session makes, with their arguments as the library gives them. */
struct QvCalls {
    int32_t(QV_SESSION_CALL* InitCom)(int32_t port, int32_t reserved);
    int32_t(QV_SESSION_CALL* CloseCom)(void);
    int32_t(QV_SESSION_CALL* Set_IFD)(int32_t slot);
    int32_t(QV_SESSION_CALL* ICC_Power_Up)(uint8_t* answer, int32_t* answerLength);
    int32_t(QV_SESSION_CALL* ICC_Power_Down)(void);
    int32_t(QV_SESSION_CALL* Check_Card_Insert)(uint8_t* present);
    int32_t(QV_SESSION_CALL* Exchange_APDU)(const uint8_t* command, int32_t length,
                                            uint8_t* response, int32_t* responseLength);
};

enum { kQvSlotT0 = 0, kQvSlotT1 = 1 };

/* Prints the call's result; 1 when it is the one wanted. */
int qv_check_result(const char* what, int32_t got, int32_t want);
/* On the slot: power the card up, exchange an APDU of every case with its application (a
 * 255-byte echo among them), ask whether the card is there and power it down. */
int qv_card_session(const struct QvCalls* qv, int slot);
/* Both cards powered, then APDUs to slot 2 (T=1) and slot 1 (T=0) in turn, each right after
 * the other slot's; both cards powered down. */
int qv_alternate_slots(const struct QvCalls* qv);
/* One APDU on the selected slot: result 0 with exactly the expected response. */
int qv_exchange(const struct QvCalls* qv, const char* what, const uint8_t* cmd, int32_t len,
                const uint8_t* want, int32_t wantLen);

#endif
