/* An application's whole session with a reader, through the public header alone: open the
 * port given as the argument, then on each slot power the card up, talk to its application,
 * ask whether the card is there and power it down; close. Every result is printed; the first
 * unexpected one ends the run with a non-zero exit. The driver script points the library at
 * an emulated reader through QVREADER_COM1 / QVREADER_USB0. */
#include <stdio.h>
#include <stdlib.h>

#include "app_session.h"
#include "qvreader/qvreader.h"

int main(int argc, char** argv) {
    char* end = NULL;
    long port = argc == 2 ? strtol(argv[1], &end, 10) : -1;
    if (argc != 2 || *argv[1] == '\0' || *end != '\0' || port < 0 || port > 9) {
        fprintf(stderr, "usage: %s PORT (0 to 4 serial, 5 and above USB)\n", argv[0]);
        return 2;
    }
    const struct QvCalls qv = {InitCom,        CloseCom,          Set_IFD,      ICC_Power_Up,
                               ICC_Power_Down, Check_Card_Insert, Exchange_APDU};
    printf("-- port %ld\n", port);
    if (!qv_check_result("InitCom", InitCom((int32_t)port, 0), QV_OK)) return 1;
    const int ok = qv_card_session(&qv, kQvSlotT0) && qv_card_session(&qv, kQvSlotT1) &&
                   qv_alternate_slots(&qv);
    /* Closed whatever happened, so that the reader sees the line go. */
    const int closed = qv_check_result("CloseCom", CloseCom(), QV_OK);
    return ok && closed ? 0 : 1;
}
