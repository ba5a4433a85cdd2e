/* The shared library seen from a C program through its header: the fixed-value calls, the
 * slot choice, closing and opening with no reader, and the exchange with no reader. The test
 * runs with QVREADER_COM1 and QVREADER_USB0 naming paths that do not exist and QVREADER_WINDIR
 * naming a scratch directory, so no real port or settings file is touched. */
#include <stdio.h>
#include <string.h>

#include "qvreader/qvreader.h"

/* Runs four groups of checks against the library in one process and turns the outcome into an exit
   status. The checks go through expect_eq, which prints a mismatch and adds to the shared failures
   count instead of stopping, so one run shows them all. The calls with a fixed result are driven
   from a table of wrappers, while the others are written out by hand. The groups share the
   library's state, so their order in main matters: the checks that need no open to have been tried
   come before those that try one. */
static int failures = 0;

/* The casts to int match %d, since int32_t need not be int on every platform. */
static void expect_eq(const char* what, int32_t got, int32_t want) {
    if (got != want) {
        printf("FAIL %s: got %d, want %d\n", what, (int)got, (int)want);
        ++failures;
    }
}

/* One wrapper per fixed-value call, each with its own argument count. */
#define CALL0(f)                    \
    static int32_t call_##f(void) { \
        return f();                 \
    }
#define CALL1(f)                    \
    static int32_t call_##f(void) { \
        return f(115200);           \
    }
#define CALL2(f)                    \
    static int32_t call_##f(void) { \
        return f(1, 2);             \
    }
#define CALL3(f)                    \
    static int32_t call_##f(void) { \
        return f(1, 2, 3);          \
    }
#define CALL4(f)                    \
    static int32_t call_##f(void) { \
        return f(1, 2, 3, 4);       \
    }

CALL1(Set_COM)
CALL1(Set_Baud)
CALL1(Set_DataBits)
CALL1(Set_Parity)
CALL1(Set_StopBits)
CALL3(SLE4442_Read_Data)
CALL3(SLE4442_Write_Data)
CALL1(SLE4442_Check_PSC)
CALL1(SLE4442_Update_PSC)
CALL1(SLE4442_Read_Protect_Bit)
CALL1(SLE4442_Write_Protect_Bit)
CALL1(SLE4442_Read_PSC)
CALL1(SLE4442_Read_Error_Count)
CALL1(SLE4442_Write_Error_Count)
CALL3(HL4442_Read)
CALL4(HL4442_Write)
CALL3(SLE4428_Read_Data)
CALL3(SLE4428_Write_Data)
CALL1(SLE4428_Check_PSC)
CALL1(SLE4428_Update_PSC)
CALL3(SLE4428_Read_Protect_Bit)
CALL3(SLE4428_Write_Protected_Data)
CALL1(SLE4428_Read_PSC)
CALL1(SLE4428_Read_Error_Count)
CALL1(SLE4428_Write_Error_Count)
CALL3(SLE4428_Verify_Data)
CALL3(HL4428_Read)
CALL4(HL4428_Write)
CALL3(AT24Cxx_Read_Data)
CALL3(AT24Cxx_Write_Data)
CALL1(Buzz_Sound)
CALL1(Play_Voice)
CALL3(Display_LCD_EnString)
CALL2(Display_LCD_CnString)
CALL1(Clear_LCD)
CALL0(Enable_Keypad)
CALL0(Disable_Keypad)
CALL1(Set_KeyDisp_Mode)
CALL2(Get_Keypad_Buffer)

struct fixed_call {
    const char* name;
    /* Points at the call_ wrapper, not at the library function, whose argument count varies. */
    int32_t (*call)(void);
    int32_t result;
};

/* #f turns the function's name into the text printed on a mismatch, so name, wrapper and expected
   result cannot drift apart within a row. */
#define IGNORED(f) \
    { #f, call_##f, QV_IGNORED }
#define UNSUPPORTED(f) \
    { #f, call_##f, QV_NOT_SUPPORTED }

/* A call needs both a CALLn line above and a row here; a wrapper without a row is never run. */
static const struct fixed_call fixed_calls[] = {
    IGNORED(Set_COM),
    IGNORED(Set_Baud),
    IGNORED(Set_DataBits),
    IGNORED(Set_Parity),
    IGNORED(Set_StopBits),
    UNSUPPORTED(SLE4442_Read_Data),
    UNSUPPORTED(SLE4442_Write_Data),
    UNSUPPORTED(SLE4442_Check_PSC),
    UNSUPPORTED(SLE4442_Update_PSC),
    UNSUPPORTED(SLE4442_Read_Protect_Bit),
    UNSUPPORTED(SLE4442_Write_Protect_Bit),
    UNSUPPORTED(SLE4442_Read_PSC),
    UNSUPPORTED(SLE4442_Read_Error_Count),
    UNSUPPORTED(SLE4442_Write_Error_Count),
    UNSUPPORTED(HL4442_Read),
    UNSUPPORTED(HL4442_Write),
    UNSUPPORTED(SLE4428_Read_Data),
    UNSUPPORTED(SLE4428_Write_Data),
    UNSUPPORTED(SLE4428_Check_PSC),
    UNSUPPORTED(SLE4428_Update_PSC),
    UNSUPPORTED(SLE4428_Read_Protect_Bit),
    UNSUPPORTED(SLE4428_Write_Protected_Data),
    UNSUPPORTED(SLE4428_Read_PSC),
    UNSUPPORTED(SLE4428_Read_Error_Count),
    UNSUPPORTED(SLE4428_Write_Error_Count),
    UNSUPPORTED(SLE4428_Verify_Data),
    UNSUPPORTED(HL4428_Read),
    UNSUPPORTED(HL4428_Write),
    UNSUPPORTED(AT24Cxx_Read_Data),
    UNSUPPORTED(AT24Cxx_Write_Data),
    UNSUPPORTED(Buzz_Sound),
    UNSUPPORTED(Play_Voice),
    UNSUPPORTED(Display_LCD_EnString),
    UNSUPPORTED(Display_LCD_CnString),
    UNSUPPORTED(Clear_LCD),
    UNSUPPORTED(Enable_Keypad),
    UNSUPPORTED(Disable_Keypad),
    UNSUPPORTED(Set_KeyDisp_Mode),
    UNSUPPORTED(Get_Keypad_Buffer),
};

static void test_fixed_calls(void) {
    size_t count = sizeof fixed_calls / sizeof fixed_calls[0];
    size_t i;
    /* 5 ignored and 34 unsupported calls make 39. Without this check a row dropped by mistake
       would go unnoticed, so adding or removing one means changing the number too. */
    expect_eq("number of fixed-value calls", (int32_t)count, 39);
    for (i = 0; i < count; ++i)
        expect_eq(fixed_calls[i].name, fixed_calls[i].call(), fixed_calls[i].result);
}

static void test_slot_choice(void) {
    expect_eq("Set_IFD(256)", Set_IFD(256), QV_OK);
    /* Comes after 256 so that the later groups run with 1 as the last choice. */
    expect_eq("Set_IFD(1)", Set_IFD(1), QV_OK);
    expect_eq("Set_ICC_Type(14)", Set_ICC_Type(14), QV_OK);
}

static void test_without_reader(void) {
    static const uint8_t select_mf[] = {0x00, 0xA4, 0x00, 0x00};
    uint8_t response[258];
    /* 77 is a marker: it differs from the 0 expected below, so a length that was written can be
       told from one left alone. */
    int32_t length = 77;
    uint8_t answer[64];
    uint8_t present = 9;

    expect_eq("CloseCom before any open", CloseCom(), QV_OK);

    /* A well-formed command gets as far as the missing reader, and the length is set to 0. */
    expect_eq("Exchange_APDU with no reader", Exchange_APDU(select_mf, 4, response, &length),
              QV_NO_READER);
    expect_eq("its response length", length, 0);
    /* The previous call left 0 here, so the marker is put back before checking that a refused
       command leaves the length alone. */
    length = 77;
    expect_eq("Exchange_APDU of 3 bytes", Exchange_APDU(select_mf, 3, response, &length),
              QV_NOT_SUPPORTED);
    expect_eq("its response length untouched", length, 77);
    expect_eq("Exchange_APDU, no response buffer", Exchange_APDU(select_mf, 4, NULL, &length),
              QV_NOT_SUPPORTED);
    expect_eq("Exchange_APDU, no length", Exchange_APDU(select_mf, 4, response, NULL),
              QV_NOT_SUPPORTED);

    /* With no reader open, QV_BAD_ARGUMENT rather than QV_NO_READER shows that the null pointers
       are checked first. */
    expect_eq("ICC_Power_Up, no answer buffer", ICC_Power_Up(NULL, &length), QV_BAD_ARGUMENT);
    expect_eq("ICC_Power_Up, no length", ICC_Power_Up(answer, NULL), QV_BAD_ARGUMENT);
    expect_eq("Check_Card_Insert, no flag", Check_Card_Insert(NULL), QV_BAD_ARGUMENT);
    expect_eq("ICC_Power_Up with no reader", ICC_Power_Up(answer, &length), QV_NO_READER);
    expect_eq("Check_Card_Insert with no reader", Check_Card_Insert(&present), QV_NO_READER);
    expect_eq("ICC_Power_Down with no reader", ICC_Power_Down(), QV_NO_READER);
}

static void test_open_fails(void) {
    expect_eq("InitCom(-1)", InitCom(-1, 0), QV_BAD_ARGUMENT);
    /* Unlike -1, the numbers 1 and 5 are accepted as arguments and fail only at the open, which
       needs the environment's paths to be missing. */
    expect_eq("InitCom(1) on a missing port", InitCom(1, 0), QV_OPEN_FAILED);
    expect_eq("InitCom(5) on a missing reader", InitCom(5, 0), QV_OPEN_FAILED);
    expect_eq("CloseCom after a failed open", CloseCom(), QV_OK);
}

int main(void) {
    test_fixed_calls();
    test_slot_choice();
    test_without_reader();
    test_open_fails();
    if (failures == 0) printf("all C interface checks passed\n");
    /* The count itself is not returned: where an exit status keeps only 8 bits, 256 failures would
       read as success. */
    return failures == 0 ? 0 : 1;
}
