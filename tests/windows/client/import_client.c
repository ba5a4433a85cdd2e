/* An application built against the public header and the import library, as a Windows
 * developer builds one: every call it makes lands on the DLL's export of the same plain name.
 * usage: qv_import_client (qvreader.dll on the search path) */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "qvreader/qvreader.h"

struct Imported {
    const char* name;
    FARPROC address;
};

/* Where a call through the address lands: an address taken of an imported function may be the
 * import library's stub, a jump through the import table (FF 25 and the entry's address). */
static FARPROC landing(FARPROC f) {
    const unsigned char* code = (const unsigned char*)(void*)f;
    if (code[0] == 0xFF && code[1] == 0x25) {
        FARPROC* entry;
        memcpy(&entry, code + 2, sizeof entry);
        return *entry;
    }
    return f;
}

int main(void) {
    /* The addresses the loader put into the import table for the header's declarations. */
    const struct Imported imported[] = {
        {"Set_COM", (FARPROC)Set_COM},
        {"Set_Baud", (FARPROC)Set_Baud},
        {"Set_DataBits", (FARPROC)Set_DataBits},
        {"Set_Parity", (FARPROC)Set_Parity},
        {"Set_StopBits", (FARPROC)Set_StopBits},
        {"InitCom", (FARPROC)InitCom},
        {"CloseCom", (FARPROC)CloseCom},
        {"Set_IFD", (FARPROC)Set_IFD},
        {"Set_ICC_Type", (FARPROC)Set_ICC_Type},
        {"ICC_Power_Up", (FARPROC)ICC_Power_Up},
        {"ICC_Power_Down", (FARPROC)ICC_Power_Down},
        {"Check_Card_Insert", (FARPROC)Check_Card_Insert},
        {"Exchange_APDU", (FARPROC)Exchange_APDU},
        {"SLE4442_Read_Data", (FARPROC)SLE4442_Read_Data},
        {"SLE4442_Write_Data", (FARPROC)SLE4442_Write_Data},
        {"SLE4442_Check_PSC", (FARPROC)SLE4442_Check_PSC},
        {"SLE4442_Update_PSC", (FARPROC)SLE4442_Update_PSC},
        {"SLE4442_Read_Protect_Bit", (FARPROC)SLE4442_Read_Protect_Bit},
        {"SLE4442_Write_Protect_Bit", (FARPROC)SLE4442_Write_Protect_Bit},
        {"SLE4442_Read_PSC", (FARPROC)SLE4442_Read_PSC},
        {"SLE4442_Read_Error_Count", (FARPROC)SLE4442_Read_Error_Count},
        {"SLE4442_Write_Error_Count", (FARPROC)SLE4442_Write_Error_Count},
        {"HL4442_Read", (FARPROC)HL4442_Read},
        {"HL4442_Write", (FARPROC)HL4442_Write},
        {"SLE4428_Read_Data", (FARPROC)SLE4428_Read_Data},
        {"SLE4428_Write_Data", (FARPROC)SLE4428_Write_Data},
        {"SLE4428_Check_PSC", (FARPROC)SLE4428_Check_PSC},
        {"SLE4428_Update_PSC", (FARPROC)SLE4428_Update_PSC},
        {"SLE4428_Read_Protect_Bit", (FARPROC)SLE4428_Read_Protect_Bit},
        {"SLE4428_Write_Protected_Data", (FARPROC)SLE4428_Write_Protected_Data},
        {"SLE4428_Read_PSC", (FARPROC)SLE4428_Read_PSC},
        {"SLE4428_Read_Error_Count", (FARPROC)SLE4428_Read_Error_Count},
        {"SLE4428_Write_Error_Count", (FARPROC)SLE4428_Write_Error_Count},
        {"SLE4428_Verify_Data", (FARPROC)SLE4428_Verify_Data},
        {"HL4428_Read", (FARPROC)HL4428_Read},
        {"HL4428_Write", (FARPROC)HL4428_Write},
        {"AT24Cxx_Read_Data", (FARPROC)AT24Cxx_Read_Data},
        {"AT24Cxx_Write_Data", (FARPROC)AT24Cxx_Write_Data},
        {"Buzz_Sound", (FARPROC)Buzz_Sound},
        {"Play_Voice", (FARPROC)Play_Voice},
        {"Display_LCD_EnString", (FARPROC)Display_LCD_EnString},
        {"Display_LCD_CnString", (FARPROC)Display_LCD_CnString},
        {"Clear_LCD", (FARPROC)Clear_LCD},
        {"Enable_Keypad", (FARPROC)Enable_Keypad},
        {"Disable_Keypad", (FARPROC)Disable_Keypad},
        {"Set_KeyDisp_Mode", (FARPROC)Set_KeyDisp_Mode},
        {"Get_Keypad_Buffer", (FARPROC)Get_Keypad_Buffer},
    };
    const int count = (int)(sizeof imported / sizeof imported[0]);
    HMODULE dll = GetModuleHandleA("qvreader.dll");
    int ok = dll != NULL;
    if (!dll) printf("FAIL qvreader.dll was not loaded through the import library\n");
    for (int i = 0; ok && i < count; ++i) {
        const FARPROC lands = landing(imported[i].address);
        if (lands != GetProcAddress(dll, imported[i].name)) {
            printf("FAIL %s: imported %p, exported %p\n", imported[i].name, (void*)lands,
                   (void*)GetProcAddress(dll, imported[i].name));
            ok = 0;
        }
    }
    /* Calls through the header's declarations, with no reader open. */
    ok = ok && Set_Baud(115200) == QV_IGNORED && Set_IFD(256) == QV_OK &&
         ICC_Power_Down() == QV_NO_READER && Get_Keypad_Buffer(0, 0) == QV_NOT_SUPPORTED;
    printf(ok ? "ok: %d calls imported by their plain names\n" : "FAIL the imported calls\n",
           count);
    return ok ? 0 : 1;
}
