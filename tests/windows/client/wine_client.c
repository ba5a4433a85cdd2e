/* A Windows application's view of qvreader.dll, run under Wine: it loads the DLL, finds every
 * export by name and by ordinal, calls each with its own number of arguments and checks that
 * it removed exactly those, then drives the readers that the test put behind COM1 and COM2:
 * `first` opens COM1 from 9600 up to 115200 and talks to both cards, one slot at a time and
 * then in turn; `again` finds COM1's
 * reader at the rate the speed settings file remembers and opens COM2 beside it.
 * usage: qv_wine_client DLL first|again
 * What the emulators heard is checked by the script that runs this. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "app_session.h"
#include "qvreader/qvreader.h"

struct Export {
    const char* name;
    int ordinal;
    int args;
    /* What a call with every argument 0 returns; kAnyResult where the call opens a port. */
    int32_t resultOfZeros;
};

enum { kAnyResult = 0x7FFFFFFF };

/* The 47 exports with their ordinals and argument counts, as applications know them. */
static const struct Export kExports[] = {
    {"Set_COM", 1, 1, QV_IGNORED},
    {"Set_Baud", 2, 1, QV_IGNORED},
    {"Set_DataBits", 3, 1, QV_IGNORED},
    {"Set_Parity", 4, 1, QV_IGNORED},
    {"Set_StopBits", 5, 1, QV_IGNORED},
    {"InitCom", 6, 2, kAnyResult},
    {"CloseCom", 7, 0, QV_OK},
    {"Set_IFD", 8, 1, QV_OK},
    {"Set_ICC_Type", 9, 1, QV_OK},
    {"ICC_Power_Up", 10, 2, QV_BAD_ARGUMENT},
    {"ICC_Power_Down", 11, 0, QV_NO_READER},
    {"Check_Card_Insert", 12, 1, QV_BAD_ARGUMENT},
    {"Exchange_APDU", 13, 4, QV_NOT_SUPPORTED},
    {"SLE4442_Read_Data", 14, 3, QV_NOT_SUPPORTED},
    {"SLE4442_Write_Data", 15, 3, QV_NOT_SUPPORTED},
    {"SLE4442_Check_PSC", 16, 1, QV_NOT_SUPPORTED},
    {"SLE4442_Update_PSC", 17, 1, QV_NOT_SUPPORTED},
    {"SLE4442_Read_Protect_Bit", 18, 1, QV_NOT_SUPPORTED},
    {"SLE4442_Write_Protect_Bit", 19, 1, QV_NOT_SUPPORTED},
    {"SLE4442_Read_PSC", 20, 1, QV_NOT_SUPPORTED},
    {"SLE4442_Read_Error_Count", 21, 1, QV_NOT_SUPPORTED},
    {"SLE4442_Write_Error_Count", 22, 1, QV_NOT_SUPPORTED},
    {"HL4442_Read", 23, 3, QV_NOT_SUPPORTED},
    {"HL4442_Write", 24, 4, QV_NOT_SUPPORTED},
    {"SLE4428_Read_Data", 25, 3, QV_NOT_SUPPORTED},
    {"SLE4428_Write_Data", 26, 3, QV_NOT_SUPPORTED},
    {"SLE4428_Check_PSC", 27, 1, QV_NOT_SUPPORTED},
    {"SLE4428_Update_PSC", 28, 1, QV_NOT_SUPPORTED},
    {"SLE4428_Read_Protect_Bit", 29, 3, QV_NOT_SUPPORTED},
    {"SLE4428_Write_Protected_Data", 30, 3, QV_NOT_SUPPORTED},
    {"SLE4428_Read_PSC", 31, 1, QV_NOT_SUPPORTED},
    {"SLE4428_Read_Error_Count", 32, 1, QV_NOT_SUPPORTED},
    {"SLE4428_Write_Error_Count", 33, 1, QV_NOT_SUPPORTED},
    {"SLE4428_Verify_Data", 34, 3, QV_NOT_SUPPORTED},
    {"HL4428_Read", 35, 3, QV_NOT_SUPPORTED},
    {"HL4428_Write", 36, 4, QV_NOT_SUPPORTED},
    {"AT24Cxx_Read_Data", 37, 3, QV_NOT_SUPPORTED},
    {"AT24Cxx_Write_Data", 38, 3, QV_NOT_SUPPORTED},
    {"Buzz_Sound", 39, 1, QV_NOT_SUPPORTED},
    {"Play_Voice", 40, 1, QV_NOT_SUPPORTED},
    {"Display_LCD_EnString", 41, 3, QV_NOT_SUPPORTED},
    {"Display_LCD_CnString", 42, 2, QV_NOT_SUPPORTED},
    {"Clear_LCD", 43, 1, QV_NOT_SUPPORTED},
    {"Enable_Keypad", 44, 0, QV_NOT_SUPPORTED},
    {"Disable_Keypad", 45, 0, QV_NOT_SUPPORTED},
    {"Set_KeyDisp_Mode", 46, 1, QV_NOT_SUPPORTED},
    {"Get_Keypad_Buffer", 47, 2, QV_NOT_SUPPORTED},
};
enum { kExportCount = sizeof kExports / sizeof kExports[0] };

/* Pushes args[count - 1] down to args[0], calls f, and gives how far the stack pointer then
 * stands from where it was before the pushes: 0 when the call removed exactly its arguments. */
static int32_t call_pushing(FARPROC f, const int32_t* args, int count, int32_t* result) {
    int32_t moved;
    int32_t r;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl -4(%%edi,%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%%eax\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %%esi, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(r), "=d"(moved), "+c"(count)
        : "0"(f), "D"(args)
        : "esi", "memory", "cc");
    *result = r;
    return moved;
}

static FARPROC by_name[kExportCount];

/* Every export found by name and by ordinal as the same function; no decorated name and no
 * ordinal beyond the table. */
static int resolve_all(HMODULE dll) {
    int ok = 1;
    for (int i = 0; i < kExportCount; ++i) {
        const struct Export* e = &kExports[i];
        char decorated[64];
        by_name[i] = GetProcAddress(dll, e->name);
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(e->ordinal));
        snprintf(decorated, sizeof decorated, "%s@%d", e->name, 4 * e->args);
        if (!by_name[i] || by_name[i] != byOrdinal) {
            printf("FAIL %s: by name %p, by ordinal %d %p\n", e->name, (void*)by_name[i],
                   e->ordinal, (void*)byOrdinal);
            ok = 0;
        }
        if (GetProcAddress(dll, decorated)) {
            printf("FAIL %s: also exported as %s\n", e->name, decorated);
            ok = 0;
        }
    }
    if (GetProcAddress(dll, MAKEINTRESOURCEA(kExportCount + 1))) {
        printf("FAIL an export at ordinal %d\n", kExportCount + 1);
        ok = 0;
    }
    if (ok) printf("ok: %d exports by name and by ordinal, no decorated names\n", kExportCount);
    return ok;
}

/* Every export but InitCom called with zeros and no reader open: each removes its own
 * arguments and gives its fixed result. */
static int call_all(void) {
    int ok = 1;
    for (int i = 0; i < kExportCount; ++i) {
        const struct Export* e = &kExports[i];
        static const int32_t zeros[4] = {0, 0, 0, 0};
        int32_t result = 0;
        if (e->resultOfZeros == kAnyResult) continue;
        const int32_t moved = call_pushing(by_name[i], zeros, e->args, &result);
        if (moved != 0 || result != e->resultOfZeros) {
            printf("FAIL %s(%d zeros): stack moved %d bytes, result %d (want %d)\n", e->name,
                   e->args, (int)moved, (int)result, (int)e->resultOfZeros);
            ok = 0;
        }
    }
    if (ok) printf("ok: each export removed its own arguments and gave its fixed result\n");
    return ok;
}

static FARPROC find(const char* name) {
    for (int i = 0; i < kExportCount; ++i)
        if (strcmp(kExports[i].name, name) == 0) return by_name[i];
    return NULL;
}

/* A USB port number: Wine has no reader driver, so the device cannot be opened. InitCom's own
 * two arguments are checked here. */
static int usb_open_fails(void) {
    static const int32_t firstUsb[2] = {5, 0};
    int32_t result = 0;
    const int32_t moved = call_pushing(find("InitCom"), firstUsb, 2, &result);
    if (moved != 0) {
        printf("FAIL InitCom(5, 0): stack moved %d bytes\n", (int)moved);
        return 0;
    }
    return qv_check_result("InitCom(5) USB, no driver", result, QV_OPEN_FAILED);
}

/* The rate the speed settings file in the Windows directory holds for a port. */
static UINT stored_rate(const char* port) {
    char path[MAX_PATH + 16];
    const UINT n = GetWindowsDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    strcat(path, "\\tarvo50.ini");
    return GetPrivateProfileIntA("Speed", port, 0, path);
}

static int rate_stored(const char* port, UINT want) {
    const UINT rate = stored_rate(port);
    printf("%-32s -> %u\n", port, rate);
    if (rate == want) return 1;
    printf("FAIL [Speed] %s: want %u\n", port, want);
    return 0;
}

/* A card on the current reader answers: power-up and the application's selection. */
static int card_answers(const struct QvCalls* qv, const char* what) {
    static const uint8_t select[] = {0x00, 0xA4, 0x04, 0x0C, 0x07, 0xF0,
                                     0x51, 0x56, 0x53, 0x49, 0x4D, 0x01};
    static const uint8_t ok[] = {0x90, 0x00};
    uint8_t atr[64];
    int32_t atrLen = 0;
    printf("-- %s\n", what);
    return qv_check_result("Set_IFD", qv->Set_IFD(kQvSlotT0), QV_OK) &&
           qv_check_result("ICC_Power_Up", qv->ICC_Power_Up(atr, &atrLen), QV_OK) &&
           qv_exchange(qv, "SELECT application by AID", select, (int32_t)sizeof select, ok, 2);
}

/* COM1's reader from 9600 up to 115200, both cards, closed; the rate is then on file. */
static int first_open(const struct QvCalls* qv) {
    if (!usb_open_fails()) return 0;
    if (!rate_stored("COM1", 0)) return 0;
    if (!qv_check_result("InitCom(1)", qv->InitCom(1, 0), QV_OK)) return 0;
    const int ok = qv_card_session(qv, kQvSlotT0) && qv_card_session(qv, kQvSlotT1) &&
                   qv_alternate_slots(qv);
    const int closed = qv_check_result("CloseCom", qv->CloseCom(), QV_OK);
    return ok && closed && rate_stored("COM1", 115200);
}

/* COM1 again, its reader left at 115200 and found through the file; COM2 opened beside it,
 * each made current again by its port number and closed in turn. */
static int second_open(const struct QvCalls* qv) {
    if (!qv_check_result("InitCom(1) at the stored rate", qv->InitCom(1, 0), QV_OK) ||
        !card_answers(qv, "COM1"))
        return 0;
    if (!qv_check_result("InitCom(2) beside it", qv->InitCom(2, 0), QV_OK) ||
        !qv_card_session(qv, kQvSlotT0) || !rate_stored("COM2", 115200))
        return 0;
    if (!qv_check_result("InitCom(1) current again", qv->InitCom(1, 0), QV_OK) ||
        !card_answers(qv, "COM1, still open") ||
        !qv_check_result("CloseCom COM1", qv->CloseCom(), QV_OK))
        return 0;
    return qv_check_result("InitCom(2) current again", qv->InitCom(2, 0), QV_OK) &&
           card_answers(qv, "COM2, still open") &&
           qv_check_result("CloseCom COM2", qv->CloseCom(), QV_OK);
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[2], "first") != 0 && strcmp(argv[2], "again") != 0)) {
        fprintf(stderr, "usage: %s DLL first|again\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        printf("FAIL LoadLibraryA(%s): error %lu\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    if (!resolve_all(dll) || !call_all()) return 1;
    /* The calls of a session, declared with their arguments; each removes them itself. */
    struct QvCalls qv;
    qv.InitCom = (int32_t(__stdcall*)(int32_t, int32_t))(void*)find("InitCom");
    qv.CloseCom = (int32_t(__stdcall*)(void))(void*)find("CloseCom");
    qv.Set_IFD = (int32_t(__stdcall*)(int32_t))(void*)find("Set_IFD");
    qv.ICC_Power_Up = (int32_t(__stdcall*)(uint8_t*, int32_t*))(void*)find("ICC_Power_Up");
    qv.ICC_Power_Down = (int32_t(__stdcall*)(void))(void*)find("ICC_Power_Down");
    qv.Check_Card_Insert = (int32_t(__stdcall*)(uint8_t*))(void*)find("Check_Card_Insert");
    qv.Exchange_APDU = (int32_t(__stdcall*)(const uint8_t*, int32_t, uint8_t*, int32_t*))(
        void*)find("Exchange_APDU");
    const int ok = strcmp(argv[2], "first") == 0 ? first_open(&qv) : second_open(&qv);
    printf(ok ? "PASS %s\n" : "FAIL %s\n", argv[2]);
    return ok ? 0 : 1;
}
