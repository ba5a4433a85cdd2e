// The 47 exports of the shared library: one process-wide Library on the native Os.
#include "qvreader/qvreader.h"

#include "card/card.h"
#include "interface/interface.h"
#include "os/record/open_recording.h"
#include "ports/ports.h"

namespace {

// Forwards C calls to the functions of the qv namespace, passing them one Library that the first
// call needing it creates. That Library carries the port, the selected slot and the last results
// from call to call, so a slot chosen through one export steers the exchanges made later through
// another. The wrappers that take pointers test them before they ask for the Library, and calls
// with no work behind them return a fixed code without creating it.
qv::Library& Lib() {
    // Loading the library only gives the state its start values; unloading closes nothing.
    // The exports' settings, unless QVREADER_OPTIONS (or QVREADER_RECEIVE) says otherwise; the
    // wire is recorded when the environment names a file for it.
    static qv::Library* lib = new qv::Library(qv::Process_Os(qv::Recording_Facts()),
                                              qv::Settings_From_Environment(qv::kExportsSettings));
    // The static holds a pointer, so no destructor is registered for it and the reference stays
    // valid even for a call made from another static object's destructor.
    return *lib;
}

// Returned by the serial line setters, which drop their argument: a caller cannot change the line
// through them.
constexpr int32_t kIgnored = QV_IGNORED;
constexpr int32_t kNotSupported = QV_NOT_SUPPORTED;

}  // namespace

extern "C" {

int32_t QV_API Set_COM(int32_t) {
    return kIgnored;
}
int32_t QV_API Set_Baud(int32_t) {
    return kIgnored;
}
int32_t QV_API Set_DataBits(int32_t) {
    return kIgnored;
}
int32_t QV_API Set_Parity(int32_t) {
    return kIgnored;
}
int32_t QV_API Set_StopBits(int32_t) {
    return kIgnored;
}

int32_t QV_API InitCom(int32_t port, int32_t reserved) {
    return qv::InitCom(Lib(), port, reserved);
}
int32_t QV_API CloseCom(void) {
    return qv::CloseCom(Lib());
}
// Takes effect at the next exchange, since nothing is sent here. The slot is cut to 8 bits, not
// range-checked: 257 selects the same slot as 1.
int32_t QV_API Set_IFD(int32_t slot) {
    return qv::Set_IFD(Lib(), slot);
}
// Accepts every type with QV_OK and stores none. The card type of an exchange comes from the slot
// selection instead.
int32_t QV_API Set_ICC_Type(int32_t type) {
    return qv::Set_ICC_Type(Lib(), type);
}

int32_t QV_API ICC_Power_Up(uint8_t* answer, int32_t* answerLength) {
    // Tested before Lib(), so a refused call neither creates the Library nor reaches the port.
    if (!answer || !answerLength) return QV_BAD_ARGUMENT;
    return qv::ICC_Power_Up(Lib(), answer, answerLength);
}
int32_t QV_API ICC_Power_Down(void) {
    return qv::ICC_Power_Down(Lib());
}
int32_t QV_API Check_Card_Insert(uint8_t* present) {
    if (!present) return QV_BAD_ARGUMENT;
    return qv::Check_Card_Insert(Lib(), present);
}
int32_t QV_API Exchange_APDU(const uint8_t* command, int32_t length, uint8_t* response,
                             int32_t* responseLength) {
    // A null pointer gives QV_NOT_SUPPORTED here, unlike the QV_BAD_ARGUMENT of the calls above.
    // The inner function would accept either pointer as null and drop that result; a null command
    // is left for it to refuse.
    if (!response || !responseLength) return QV_NOT_SUPPORTED;
    // The response buffer needs room for 258 bytes, as its size is never passed. QV_OK does not
    // mean the card agreed: an answer of 6A 82 that is not taken for a reader report also gives
    // QV_OK with length 2, so callers must read the last two bytes. A failed exchange sets the
    // length to 0, but a command refused for its form, such as one of 3 bytes, leaves it
    // unwritten.
    return qv::Exchange_APDU(Lib(), command, length, response, responseLength);
}

// From here on the arguments are plain integers that are never read, so even a caller's buffer
// passed in one stays untouched.
int32_t QV_API SLE4442_Read_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Write_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Check_PSC(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Update_PSC(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Read_Protect_Bit(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Write_Protect_Bit(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Read_PSC(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Read_Error_Count(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4442_Write_Error_Count(int32_t) {
    return kNotSupported;
}
int32_t QV_API HL4442_Read(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API HL4442_Write(int32_t, int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Read_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Write_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Check_PSC(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Update_PSC(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Read_Protect_Bit(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Write_Protected_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Read_PSC(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Read_Error_Count(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Write_Error_Count(int32_t) {
    return kNotSupported;
}
int32_t QV_API SLE4428_Verify_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API HL4428_Read(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API HL4428_Write(int32_t, int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API AT24Cxx_Read_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API AT24Cxx_Write_Data(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API Buzz_Sound(int32_t) {
    return kNotSupported;
}
int32_t QV_API Play_Voice(int32_t) {
    return kNotSupported;
}
// The display calls return the same as the other calls for hardware this library does not drive.
int32_t QV_API Display_LCD_EnString(int32_t, int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API Display_LCD_CnString(int32_t, int32_t) {
    return kNotSupported;
}
int32_t QV_API Clear_LCD(int32_t) {
    return kNotSupported;
}
int32_t QV_API Enable_Keypad(void) {
    return kNotSupported;
}
int32_t QV_API Disable_Keypad(void) {
    return kNotSupported;
}
int32_t QV_API Set_KeyDisp_Mode(int32_t) {
    return kNotSupported;
}
// No buffer is filled, so a caller must go by the return code and not by what its memory holds
// afterwards.
int32_t QV_API Get_Keypad_Buffer(int32_t, int32_t) {
    return kNotSupported;
}

}  // extern "C"
