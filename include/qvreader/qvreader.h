/* qvreader: host library for a contact smart-card reader on a serial port or USB.
 *
 * Open a reader with InitCom, choose the slot with Set_IFD, power the card up with
 * ICC_Power_Up, exchange APDUs with Exchange_APDU, power down with ICC_Power_Down and close
 * with CloseCom. Every call runs to completion on the caller's thread; the library takes no
 * locks, so an application that calls from several threads serialises its calls itself.
 */
#ifndef QVREADER_QVREADER_H
#define QVREADER_QVREADER_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define QV_API __stdcall
#else
#define QV_API
#endif

#if defined(_WIN32)
/* The DLL's exports are named by its .def file; an application imports them from qvreader.dll
 * (through the import library, or with LoadLibraryA and GetProcAddress by name or ordinal). */
#if defined(QVREADER_BUILD)
#define QV_EXPORT
#else
#define QV_EXPORT __declspec(dllimport)
#endif
#elif defined(QVREADER_BUILD)
#define QV_EXPORT __attribute__((visibility("default")))
#else
#define QV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Every call returns one of these; 0 is success. */
#define QV_OK 0                    /* success */
#define QV_IGNORED 1               /* accepted and ignored (serial-setting calls) */
#define QV_BAD_ARGUMENT (-1)       /* unusable argument; or a serial read failed with CE_MODE */
#define QV_USB_SHORT_READ 16       /* a read from the USB driver delivered fewer than 2 bytes */
#define QV_SERIAL_OVERRUN 17       /* serial read failed: character buffer overrun */
#define QV_SERIAL_FRAMING 18       /* serial read failed: framing error */
#define QV_SERIAL_PARITY 19        /* serial read failed: parity error */
#define QV_NO_START_BYTE 21        /* no start byte among the first 99 bytes of a reply */
#define QV_REPLY_TIMEOUT 22        /* nothing arrived before the timeout, or the frame was cut */
#define QV_BAD_CHECKSUM 23         /* reply frame checksum mismatch */
#define QV_SERIAL_RX_OVERFLOW 24   /* serial read failed: input buffer overflow */
#define QV_USB_BAD_PACKET 25       /* a USB packet announced more than 38 frame bytes */
#define QV_SERIAL_IO_ERROR 26      /* serial read failed: device input/output error */
#define QV_USB_READ_FAILED 27      /* a read from the USB driver failed */
#define QV_USB_WRITE_FAILED 33     /* the USB driver did not take a whole frame */
#define QV_BAD_DI 65               /* the ATR's TA1 names a DI whose adjustment factor is 0 */
#define QV_SERIAL_ERROR 130        /* serial read failed with unknown or combined error flags */
#define QV_OPEN_FAILED 133         /* the device cannot be opened */
#define QV_PORT_SETTINGS 135       /* the serial port's state or timeouts cannot be set */
#define QV_NO_READER 136           /* no reader open */
#define QV_BAD_TS 192              /* the ATR does not begin with TS 0x3B */
#define QV_UNKNOWN_MEMORY_CARD 194 /* a memory card was not recognised (powered down) */
#define QV_T1_ABORTED 196          /* T=1: the card aborted the exchange */
#define QV_T1_FAILED 200           /* T=1: the exchange failed beyond recovery */
#define QV_NOT_SUPPORTED 225       /* not supported, or an unusable APDU */
#define QV_EMPTY_REPLY 226         /* an empty reply frame, or an answer without status word */
#define QV_RESPONSE_TOO_LONG 227   /* a response longer than the 258 bytes of a short APDU's */
#define QV_NO_ANSWER 230           /* no reader answered, neither at 9600 baud nor stored rate */
#define QV_STATUS_WORD 255         /* a reply whose status word does not begin with 0x90 */

/* The meaning of a result code, as a short English text. */
static inline const char* QV_Result_Text(int32_t code) {
    switch (code) {
        case 0:
            return "success";
        case 1:
            return "accepted and ignored";
        case -1:
            return "unusable argument";
        case 16:
            return "USB read delivered fewer than 2 bytes";
        case 17:
            return "serial read failed: character buffer overrun";
        case 18:
            return "serial read failed: framing error";
        case 19:
            return "serial read failed: parity error";
        case 21:
            return "no start byte in the reply";
        case 22:
            return "no reply before the timeout, or the frame was incomplete";
        case 23:
            return "reply frame checksum mismatch";
        case 24:
            return "serial read failed: input buffer overflow";
        case 25:
            return "USB packet announced more than 38 frame bytes";
        case 26:
            return "serial read failed: device input/output error";
        case 27:
            return "USB read failed";
        case 33:
            return "USB driver did not take the whole frame";
        case 65:
            return "ATR names an unusable baud rate adjustment factor (DI)";
        case 130:
            return "serial read failed";
        case 133:
            return "the device cannot be opened";
        case 135:
            return "the serial port's settings cannot be read or written";
        case 136:
            return "no reader open";
        case 192:
            return "ATR does not begin with TS 0x3B";
        case 194:
            return "memory card not recognised";
        case 196:
            return "T=1: the card aborted the exchange";
        case 200:
            return "T=1: the exchange failed beyond recovery";
        case 225:
            return "not supported, or an unusable APDU";
        case 226:
            return "empty reply frame, or an answer without status word";
        case 227:
            return "response longer than a short APDU's 258 bytes";
        case 230:
            return "no reader answered";
        case 255:
            return "status word other than 90xx";
        default:
            return "unknown result code";
    }
}

/* Serial-line settings: accepted and ignored, they return 1. */
QV_EXPORT int32_t QV_API Set_COM(int32_t port);
QV_EXPORT int32_t QV_API Set_Baud(int32_t baud);
QV_EXPORT int32_t QV_API Set_DataBits(int32_t bits);
QV_EXPORT int32_t QV_API Set_Parity(int32_t parity);
QV_EXPORT int32_t QV_API Set_StopBits(int32_t bits);

/* Opens a reader: 0 and 1 open COM1, 2 to 4 open COM2 to COM4, 5 and above the first USB
 * reader. The second argument is ignored. Opening a port that is already open makes it
 * current again. A serial reader is moved to 115200 baud and the rate is stored in the speed
 * settings file, so that the next open finds the reader there; a reader whose rate cannot be
 * stored (no settings directory that can be written, a full disk) runs at the rate the file
 * holds, 9600 when it holds none, and the open succeeds at that rate. */
QV_EXPORT int32_t QV_API InitCom(int32_t port, int32_t reserved);
/* Closes the current reader. Always 0. */
QV_EXPORT int32_t QV_API CloseCom(void);
/* Chooses the card slot: 0 the first slot (card type 1), any other value the second (14).
 * Only the low 8 bits count. */
QV_EXPORT int32_t QV_API Set_IFD(int32_t slot);
/* Accepted and ignored; returns 0. */
QV_EXPORT int32_t QV_API Set_ICC_Type(int32_t type);
/* Powers the card up. answer receives the ATR with the reader's two status bytes (at most 36
 * bytes), or for a memory card its family code followed by the status bytes; answerLength the
 * number of bytes written. */
QV_EXPORT int32_t QV_API ICC_Power_Up(uint8_t* answer, int32_t* answerLength);
QV_EXPORT int32_t QV_API ICC_Power_Down(void);
/* present receives 1 when a card is in the selected slot, 0 when none is. */
QV_EXPORT int32_t QV_API Check_Card_Insert(uint8_t* present);
/* Sends a short command APDU (4 to 261 bytes) to the card in the selected slot. response
 * (at least 258 bytes) receives the response data and SW1 SW2, responseLength their count.
 * Results: 0 with the card's status word in the response (90 00, 6A 82, ...); 255 when the
 * reader reported a two-byte status beginning 0xFF or 0x70 (in the response); 225 for an
 * unusable APDU (nothing sent, outputs untouched). Any other code is a failure of the exchange
 * (136 no reader open, 22 no reply, 23 bad checksum, 196 or 200 T=1 failures, 226 an answer
 * without a status word, 227 a response longer than 258 bytes, which no short APDU gets, ...),
 * and so is
 * 255 with responseLength 0 (the reader reported a status for a T=1 card that never answered):
 * then nothing is written to the response and responseLength is 0, so that no stale status
 * word can pass for the card's. */
QV_EXPORT int32_t QV_API Exchange_APDU(const uint8_t* command, int32_t length, uint8_t* response,
                                       int32_t* responseLength);

/* Memory-card, display, keypad, buzzer and voice calls: not supported, they return 225. */
QV_EXPORT int32_t QV_API SLE4442_Read_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API SLE4442_Write_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API SLE4442_Check_PSC(int32_t a);
QV_EXPORT int32_t QV_API SLE4442_Update_PSC(int32_t a);
QV_EXPORT int32_t QV_API SLE4442_Read_Protect_Bit(int32_t a);
QV_EXPORT int32_t QV_API SLE4442_Write_Protect_Bit(int32_t a);
QV_EXPORT int32_t QV_API SLE4442_Read_PSC(int32_t a);
QV_EXPORT int32_t QV_API SLE4442_Read_Error_Count(int32_t a);
QV_EXPORT int32_t QV_API SLE4442_Write_Error_Count(int32_t a);
QV_EXPORT int32_t QV_API HL4442_Read(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API HL4442_Write(int32_t a, int32_t b, int32_t c, int32_t d);
QV_EXPORT int32_t QV_API SLE4428_Read_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API SLE4428_Write_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API SLE4428_Check_PSC(int32_t a);
QV_EXPORT int32_t QV_API SLE4428_Update_PSC(int32_t a);
QV_EXPORT int32_t QV_API SLE4428_Read_Protect_Bit(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API SLE4428_Write_Protected_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API SLE4428_Read_PSC(int32_t a);
QV_EXPORT int32_t QV_API SLE4428_Read_Error_Count(int32_t a);
QV_EXPORT int32_t QV_API SLE4428_Write_Error_Count(int32_t a);
QV_EXPORT int32_t QV_API SLE4428_Verify_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API HL4428_Read(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API HL4428_Write(int32_t a, int32_t b, int32_t c, int32_t d);
QV_EXPORT int32_t QV_API AT24Cxx_Read_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API AT24Cxx_Write_Data(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API Buzz_Sound(int32_t a);
QV_EXPORT int32_t QV_API Play_Voice(int32_t a);
QV_EXPORT int32_t QV_API Display_LCD_EnString(int32_t a, int32_t b, int32_t c);
QV_EXPORT int32_t QV_API Display_LCD_CnString(int32_t a, int32_t b);
QV_EXPORT int32_t QV_API Clear_LCD(int32_t a);
QV_EXPORT int32_t QV_API Enable_Keypad(void);
QV_EXPORT int32_t QV_API Disable_Keypad(void);
QV_EXPORT int32_t QV_API Set_KeyDisp_Mode(int32_t a);
QV_EXPORT int32_t QV_API Get_Keypad_Buffer(int32_t a, int32_t b);

#ifdef __cplusplus
}
#endif

#endif /* QVREADER_QVREADER_H */
