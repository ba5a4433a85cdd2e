/* qvreader: host library for a contact smart-card reader on a serial port or USB.
 *
 * A session: InitCom opens a reader, Set_IFD chooses the card slot, ICC_Power_Up powers the
 * card up and hands back its ATR, Exchange_APDU sends command APDUs and hands back the card's
 * responses, Check_Card_Insert asks whether a card is there, ICC_Power_Down powers the card
 * down and CloseCom closes the reader. The example read_card.c is such a session; build
 * against the installed library with `pkg-config --cflags --libs qvreader` or with CMake's
 * find_package(qvreader) and the target qvreader::qvreader.
 *
 * What holds for every call:
 * - Every argument is a 32-bit integer or the address of storage that the caller owns (on
 *   32-bit Windows both travel in one 32-bit slot). Sizes of outputs are not passed: each call
 *   below says how much storage it fills. The library keeps no address after a call returns.
 * - Every call returns a result code, one of the QV_* names below (QV_OK is success);
 *   QV_Result_Text gives its meaning.
 * - Every call runs to completion on the caller's thread, waiting on the port within the time
 *   limits given below. There is one reader state for the whole process and no locking: an
 *   application that calls from several threads serialises its calls itself.
 * - Several ports may be open at once; the calls work on the current one, the one InitCom
 *   opened or selected last.
 * - On Linux each port is a device named by the environment: COM1-COM4 by QVREADER_COM1 to
 *   QVREADER_COM4 (default /dev/ttyS0 to /dev/ttyS3), the USB reader by QVREADER_USB0 (default
 *   /run/qvreader/usb0). The rate that each serial port last ran at is kept in the settings
 *   folder (QVREADER_WINDIR; the README says where it is by default).
 * - QVREADER_OPTIONS, read once when the process makes its first call, changes how the library
 *   speaks to the reader and the card: comma-separated words receive=frame|interval (how a
 *   serial reply is read: the moment its frame is whole, the default, or 40 ms after its last
 *   byte), t1-apdu=with-le|as-is (a T=1 card gets a trailing Le 00 after a case 1 or case 3
 *   command, the default, or every command exactly as written), ifsd=1..254 (the information
 *   field a T=1 card is told it may send; 32, the default, asks nothing) and
 *   resync=always|error (a T=1 exchange opens with a resynchronisation every time, the default,
 *   or only after a power-up, an error, or an exchange with the other slot or a reader command
 *   in between). A word it does not know is ignored and named once on standard error.
 *   QVREADER_RECEIVE=frame|interval sets the receive alone (QVREADER_OPTIONS wins). The results
 *   below are the same under every setting; the README has a table of them.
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

/* Link failures: the results that every call which talks to the reader can give when a reply
 * does not come back whole. The reply did not arrive in time or was cut (QV_REPLY_TIMEOUT),
 * held no start byte (QV_NO_START_BYTE), a wrong check value (QV_BAD_CHECKSUM) or no data
 * (QV_EMPTY_REPLY); the serial port reported a line error (QV_SERIAL_OVERRUN,
 * QV_SERIAL_FRAMING, QV_SERIAL_PARITY, QV_SERIAL_RX_OVERFLOW, QV_SERIAL_IO_ERROR,
 * QV_SERIAL_ERROR, or QV_BAD_ARGUMENT for a mode error) or its time-outs could not be set
 * (QV_PORT_SETTINGS); the USB reader's packets failed (QV_USB_SHORT_READ, QV_USB_BAD_PACKET,
 * QV_USB_READ_FAILED, QV_USB_WRITE_FAILED). A failed reply is asked for again up to twice
 * before the call gives up. */

/* The reader's own reports: in place of a card's answer the reader may reply itself, with two
 * bytes shaped like a status word whose first byte is 0x70 or 0xFF, for instance 70 02 when
 * the slot holds no card (a card pulled out), 70 03 when the card is not powered, 70 07 when
 * no intact T=1 block came back from the card. No card's status word begins with either byte,
 * so Exchange_APDU tells the two apart: QV_STATUS_WORD with the report, QV_OK with any status
 * word of the card's. ICC_Power_Up and the other reader calls give QV_STATUS_WORD for any
 * reply whose first byte is not 0x90. The reports of the emulated reader, each with its
 * meaning, are listed in qvreader-sim(1) under READER REPORTS. */

/* The meaning of a result code as a short English text (a static string; "unknown result
 * code" for any other value). Compiled into the application: not one of the library's exports. */
static inline const char* QV_Result_Text(int32_t code) {
    switch (code) {
        case QV_OK:
            return "success";
        case QV_IGNORED:
            return "accepted and ignored";
        case QV_BAD_ARGUMENT:
            return "unusable argument";
        case QV_USB_SHORT_READ:
            return "USB read delivered fewer than 2 bytes";
        case QV_SERIAL_OVERRUN:
            return "serial read failed: character buffer overrun";
        case QV_SERIAL_FRAMING:
            return "serial read failed: framing error";
        case QV_SERIAL_PARITY:
            return "serial read failed: parity error";
        case QV_NO_START_BYTE:
            return "no start byte in the reply";
        case QV_REPLY_TIMEOUT:
            return "no reply before the timeout, or the frame was incomplete";
        case QV_BAD_CHECKSUM:
            return "reply frame checksum mismatch";
        case QV_SERIAL_RX_OVERFLOW:
            return "serial read failed: input buffer overflow";
        case QV_USB_BAD_PACKET:
            return "USB packet announced more than 38 frame bytes";
        case QV_SERIAL_IO_ERROR:
            return "serial read failed: device input/output error";
        case QV_USB_READ_FAILED:
            return "USB read failed";
        case QV_USB_WRITE_FAILED:
            return "USB driver did not take the whole frame";
        case QV_BAD_DI:
            return "ATR names an unusable baud rate adjustment factor (DI)";
        case QV_SERIAL_ERROR:
            return "serial read failed";
        case QV_OPEN_FAILED:
            return "the device cannot be opened";
        case QV_PORT_SETTINGS:
            return "the serial port's settings cannot be read or written";
        case QV_NO_READER:
            return "no reader open";
        case QV_BAD_TS:
            return "ATR does not begin with TS 0x3B";
        case QV_UNKNOWN_MEMORY_CARD:
            return "memory card not recognised";
        case QV_T1_ABORTED:
            return "T=1: the card aborted the exchange";
        case QV_T1_FAILED:
            return "T=1: the exchange failed beyond recovery";
        case QV_NOT_SUPPORTED:
            return "not supported, or an unusable APDU";
        case QV_EMPTY_REPLY:
            return "empty reply frame, or an answer without status word";
        case QV_RESPONSE_TOO_LONG:
            return "response longer than a short APDU's 258 bytes";
        case QV_NO_ANSWER:
            return "no reader answered";
        case QV_STATUS_WORD:
            return "a status word other than 90xx, or the reader's own report";
        default:
            return "unknown result code";
    }
}

/* Set_COM, Set_Baud, Set_DataBits, Set_Parity, Set_StopBits (ordinals 1-5): accepted and
 * ignored. Each returns QV_IGNORED at once; the line is not touched (InitCom sets it: 8 data
 * bits, no parity, one stop bit, the rate agreed with the reader). */
QV_EXPORT int32_t QV_API Set_COM(int32_t port);
QV_EXPORT int32_t QV_API Set_Baud(int32_t baud);
QV_EXPORT int32_t QV_API Set_DataBits(int32_t bits);
QV_EXPORT int32_t QV_API Set_Parity(int32_t parity);
QV_EXPORT int32_t QV_API Set_StopBits(int32_t bits);

/* InitCom (ordinal 6): opens a reader and makes it the current one.
 *   port      in, signed 32-bit: 0 and 1 open COM1, 2 to 4 open COM2 to COM4; 5 and above all
 *             mean the first USB reader (there is no way to reach a second one).
 *   reserved  in, 32-bit: ignored.
 * A serial reader is looked for at 9600 baud and, when silent there, at the rate its port last
 * ran at; then both sides move to 115200 baud, and that rate is stored for the port. Where it
 * cannot be stored (no settings folder that can be written, a full disk) the reader is moved
 * back to the rate the file holds, 9600 when it holds none, so that the next open finds it, and
 * the open succeeds at that rate. A port that is already open is not opened again: it becomes
 * current (a serial reader is asked for 115200 baud once more). On success slot 1 is selected,
 * as by Set_IFD(0).
 * How long it takes: a serial reader that answers at 9600 baud (freshly switched on, or put back
 * there) opens in about 0.3 s. One that an earlier open left at 115200 baud, and that has not
 * been switched off since, does not hear the link resets sent at 9600: each of the three tries
 * waits the whole read time-out for a reply, 840 ms (2 ms for each of the 270 bytes a reply
 * may hold, plus 300 ms), and then 50 ms, before the stored rate is tried; so that open takes
 * about 2.8 s, and one where no reader answers at either rate gives QV_NO_ANSWER after 5.3 s.
 * A rate change's reply is awaited at most 5 s. Nothing among the 47 exports avoids the wait
 * (Set_Baud is ignored, and CloseCom leaves the reader at its rate): a program that opens the
 * reader once and keeps it open pays it at most once. qvcard and the PC/SC driver put a serial
 * reader back to 9600 before they close it, so they leave no such wait behind.
 * Results:
 *   QV_OK             the reader answered and is the current one.
 *   QV_BAD_ARGUMENT   port below 0: nothing is opened or changed.
 *   QV_OPEN_FAILED    the device cannot be opened (missing, busy, or not permitted).
 *   QV_PORT_SETTINGS  the serial port's line settings or time-outs cannot be set.
 *   QV_NO_ANSWER      no serial reader answered, neither at 9600 baud nor at the stored rate.
 *   QV_STATUS_WORD    the serial reader refused the rate it was asked for.
 *   a link failure    the USB reader did not answer, or the reader's reply to a rate change
 *                     did not come back whole.
 * After a failure the port is closed again, except when only the last step, the move to
 * 115200 baud, failed: then the reader stays open and current at the rate it ran at. */
QV_EXPORT int32_t QV_API InitCom(int32_t port, int32_t reserved);

/* CloseCom (ordinal 7): closes the current reader; other open ports stay open, and the card is
 * not powered down. Always QV_OK, also when no reader is open. */
QV_EXPORT int32_t QV_API CloseCom(void);

/* Set_IFD (ordinal 8): chooses the card slot for the calls that follow.
 *   slot  in, 32-bit: only its low 8 bits count. 0 selects slot 1 (card type 1), any other
 *         value slot 2 (card type 14), so 256 selects slot 1 again.
 * ICC_Power_Up and Exchange_APDU go to the selected slot; ICC_Power_Down hands the value
 * itself to the reader. Nothing is sent; InitCom selects slot 1 again. Always QV_OK,
 * with or without a reader open. */
QV_EXPORT int32_t QV_API Set_IFD(int32_t slot);

/* Set_ICC_Type (ordinal 9): accepted and ignored (the card's kind is learnt at power-up).
 *   type  in, 32-bit: ignored.
 * Always QV_OK. */
QV_EXPORT int32_t QV_API Set_ICC_Type(int32_t type);

/* ICC_Power_Up (ordinal 10): powers up the card in the selected slot and hands back its answer.
 *   answer        out, at least 36 bytes. On QV_OK, for a processor card: its ATR (TS = 3B
 *                 first, at most 33 bytes) followed by the reader's two status bytes (90 00);
 *                 for a memory card (slot 1 only): 3 bytes, its family code (0x96, 0x94,
 *                 0x87, 0x53, 0x90, 0x86 or 0x85) followed by the status bytes.
 *   answerLength  out, one 32-bit integer: how many bytes answer received (0 to 36), the
 *                 status bytes included.
 * The ATR tells the card's protocol (T=0 or T=1), its T=1 information field size and its
 * timing; the exchanges that follow in this slot use them. A card in slot 1 that does not
 * power up as a processor card is tried as a memory card. Each reply is awaited at most 10 s,
 * the card's activation as long as its ATR allows it to take. Results:
 *   QV_OK                   the card is powered up; answer as above.
 *   QV_BAD_ARGUMENT         answer or answerLength is NULL: nothing is sent or written.
 *   QV_NO_READER            no reader open: answerLength 0.
 *   QV_STATUS_WORD          the reader refused: answer holds its reply, answerLength its count
 *                           (70 02: no card in the slot).
 *   QV_BAD_TS               the answer does not begin with 3B (only the direct convention is
 *                           taken): answer holds the refused reply, answerLength its count.
 *   QV_BAD_DI               the ATR's TA1 names a DI without an adjustment factor: answer holds
 *                           the ATR; the card is not activated and its protocol not recorded.
 *   QV_PORT_SETTINGS        the serial port's time-out cannot be set: answer holds the ATR.
 *   QV_UNKNOWN_MEMORY_CARD  a memory card of no known family, powered down again: answer
 *                           holds the reader's identification reply.
 *   a link failure          answerLength 0. */
QV_EXPORT int32_t QV_API ICC_Power_Up(uint8_t* answer, int32_t* answerLength);

/* ICC_Power_Down (ordinal 11): powers the card down, handing the reader the value that Set_IFD
 * was given as the slot. The card's protocol stays recorded: an Exchange_APDU after it still
 * goes the way the last power-up chose. The reader stays open. The reply is awaited at most
 * 10 s. Results:
 *   QV_OK           the reader powered the card down.
 *   QV_NO_READER    no reader open: nothing is sent.
 *   QV_STATUS_WORD  the reader refused.
 *   a link failure. */
QV_EXPORT int32_t QV_API ICC_Power_Down(void);

/* Check_Card_Insert (ordinal 12): asks the reader whether a card is present.
 *   present  out, one byte: 1 a card is present, 0 none. Written only on QV_OK.
 * The reader answers for its current slot: the one the last ICC_Power_Up went to, whatever
 * Set_IFD has selected since. The reply is awaited at most 5 s. Results:
 *   QV_OK            present as above.
 *   QV_BAD_ARGUMENT  present is NULL: nothing is sent.
 *   QV_NO_READER     no reader open: nothing is sent.
 *   QV_STATUS_WORD   the reader refused.
 *   a link failure. */
QV_EXPORT int32_t QV_API Check_Card_Insert(uint8_t* present);

/* Exchange_APDU (ordinal 13): sends one short command APDU to the card in the selected slot and
 * hands back the card's response.
 *   command         in, length bytes: CLA INS P1 P2, then nothing (case 1), Le (case 2), Lc and
 *                   Lc data bytes (case 3), or Lc, the data and Le (case 4). Lc is 1 to 255;
 *                   Le 00 asks for as much as the card has, up to 256 bytes.
 *   length          in, signed 32-bit: 4 to 261; with the fifth byte it tells the case.
 *   response        out, at least 258 bytes: the response data followed by SW1 SW2.
 *   responseLength  out, one 32-bit integer: how many bytes response received (0 to 258).
 * The card must have been powered up in this slot by ICC_Power_Up, which learnt its protocol.
 * A T=0 card's reply is awaited at most 3 s; it answers a case 4 command with 61 xx (GET
 * RESPONSE 00 C0 00 00 xx fetches the data). A T=1 card gets a case 1 command as CLA INS P1 P2
 * 00 and a case 3 command with a trailing 00, so that it may answer either with data (as a
 * SELECT without Le brings its file's control information back), unless QVREADER_OPTIONS says
 * t1-apdu=as-is: then it gets the command exactly as written. The reader takes every frame
 * to the card address of slot 1 for a T=1 card's while a T=1 exchange with it lasts, so a
 * command to one slot right after a T=1 exchange with the other is preceded by a card-status
 * request to the reader, which ends that exchange. A T=1 card may ask for more time, within five
 * minutes for the whole exchange. Results:
 *   QV_OK                 response holds the card's answer, ending in its status word,
 *                         whatever that is: 90 00 success, 6A 82 not found, 61 xx more data...
 *   QV_STATUS_WORD        responseLength 2: the reader answered in the card's place with its
 *                         own report (first byte 70 or FF; 70 02: no card), which response
 *                         holds. responseLength 0: the reader reported for a T=1 card that
 *                         never answered.
 *   QV_NOT_SUPPORTED      an unusable APDU (command NULL, length outside 4 to 261, or a
 *                         length that matches no case), or response or responseLength NULL:
 *                         nothing is sent, the outputs are not touched.
 *   QV_NO_READER          no reader open.
 *   QV_RESPONSE_TOO_LONG  the response was longer than 258 bytes, which no short APDU gets.
 *   QV_T1_ABORTED         T=1: the card aborted the exchange.
 *   QV_T1_FAILED          T=1: the exchange failed beyond recovery; the card has been powered
 *                         down.
 *   QV_EMPTY_REPLY        also: an answer that ended without a status word.
 *   a link failure.
 * After any other result (but QV_NOT_SUPPORTED, which touches nothing) response is not written
 * and responseLength is 0, so that no stale status word can pass for the card's. */
QV_EXPORT int32_t QV_API Exchange_APDU(const uint8_t* command, int32_t length, uint8_t* response,
                                       int32_t* responseLength);

/* Memory cards, display, keypad, buzzer and voice (ordinals 14-47): not supported. Each returns
 * QV_NOT_SUPPORTED at once without reading its arguments, and touches neither the reader nor
 * any state. The argument names say what each would carry: an integer, or on 32-bit Windows the
 * address of the caller's bytes in the 32-bit slot. */
QV_EXPORT int32_t QV_API SLE4442_Read_Data(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API SLE4442_Write_Data(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API SLE4442_Check_PSC(int32_t psc);
QV_EXPORT int32_t QV_API SLE4442_Update_PSC(int32_t newPsc);
QV_EXPORT int32_t QV_API SLE4442_Read_Protect_Bit(int32_t protectBits);
QV_EXPORT int32_t QV_API SLE4442_Write_Protect_Bit(int32_t protectBits);
QV_EXPORT int32_t QV_API SLE4442_Read_PSC(int32_t psc);
QV_EXPORT int32_t QV_API SLE4442_Read_Error_Count(int32_t errorCount);
QV_EXPORT int32_t QV_API SLE4442_Write_Error_Count(int32_t errorCount);
QV_EXPORT int32_t QV_API HL4442_Read(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API HL4442_Write(int32_t address, int32_t length, int32_t data, int32_t psc);
QV_EXPORT int32_t QV_API SLE4428_Read_Data(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API SLE4428_Write_Data(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API SLE4428_Check_PSC(int32_t psc);
QV_EXPORT int32_t QV_API SLE4428_Update_PSC(int32_t newPsc);
QV_EXPORT int32_t QV_API SLE4428_Read_Protect_Bit(int32_t address, int32_t length,
                                                  int32_t protectBits);
QV_EXPORT int32_t QV_API SLE4428_Write_Protected_Data(int32_t address, int32_t length,
                                                      int32_t data);
QV_EXPORT int32_t QV_API SLE4428_Read_PSC(int32_t psc);
QV_EXPORT int32_t QV_API SLE4428_Read_Error_Count(int32_t errorCount);
QV_EXPORT int32_t QV_API SLE4428_Write_Error_Count(int32_t errorCount);
QV_EXPORT int32_t QV_API SLE4428_Verify_Data(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API HL4428_Read(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API HL4428_Write(int32_t address, int32_t length, int32_t data, int32_t psc);
QV_EXPORT int32_t QV_API AT24Cxx_Read_Data(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API AT24Cxx_Write_Data(int32_t address, int32_t length, int32_t data);
QV_EXPORT int32_t QV_API Buzz_Sound(int32_t duration);
QV_EXPORT int32_t QV_API Play_Voice(int32_t message);
QV_EXPORT int32_t QV_API Display_LCD_EnString(int32_t row, int32_t column, int32_t text);
QV_EXPORT int32_t QV_API Display_LCD_CnString(int32_t row, int32_t text);
QV_EXPORT int32_t QV_API Clear_LCD(int32_t row);
QV_EXPORT int32_t QV_API Enable_Keypad(void);
QV_EXPORT int32_t QV_API Disable_Keypad(void);
QV_EXPORT int32_t QV_API Set_KeyDisp_Mode(int32_t mode);
QV_EXPORT int32_t QV_API Get_Keypad_Buffer(int32_t keys, int32_t keyCount);

#ifdef __cplusplus
}
#endif

#endif /* QVREADER_QVREADER_H */
