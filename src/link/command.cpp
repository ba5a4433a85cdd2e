// Laying out a command APDU and the header of the frame that carries it.
#include <cstring>

#include "link/link.h"
#include "link/reader_commands.h"

namespace qv {

void Build_Command(Library& lib, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                   std::uint8_t p2, std::uint8_t lc, const std::uint8_t* data, std::uint8_t le,
                   ReaderCommand& command, bool readerFlag, bool leWritten) {
    ReaderState& rs = lib.rs;
    // A T=1 card takes the command as a whole, so it may get it exactly as written; the reader's
    // T=0 command always has its fifth byte.
    const bool asWritten = rs.UseT1 != 0 && lib.Settings.T1Command == T1Apdu::AsIs;
    std::uint8_t* out = command.Data;
    out[0] = cla;
    out[1] = ins;
    out[2] = p1;
    out[3] = p2;
    if (lc == 0) {
        command.Length = 4;
        // Otherwise the fifth byte is always there: 0x00 when no Le is wanted.
        if (!asWritten || leWritten) out[command.Length++] = le;
    } else {
        out[4] = lc;
        std::memcpy(out + 5, data, lc);
        command.Length = 5 + lc;
        // Otherwise a T=1 card always gets the Le byte after a data field.
        if (asWritten ? leWritten : (rs.UseT1 != 0 || le != 0)) out[command.Length++] = le;
    }
    // A card APDU whose class byte happens to be 0xB0 still goes to the card.
    rs.FrameAddr = (cla == kReaderClass && readerFlag)
                       ? kReaderAddress
                       : static_cast<std::uint8_t>(rs.CardType << 4);
    if (command.Length <= 255) {
        rs.FrameCtrl = 0;
        rs.FrameLen = static_cast<std::uint8_t>(command.Length);
    } else {
        rs.FrameCtrl = kCtrlLengthBit8;
        rs.FrameLen = static_cast<std::uint8_t>(command.Length & 0xFF);
    }
}

ResultCode Reader_Command(Library& lib, const ReaderCommandSpec& spec, std::uint8_t p2,
                          const std::uint8_t* data, std::uint8_t lc, ReaderReply& reply,
                          std::uint16_t timeout) {
    std::uint8_t bytes[kCommandStorage];
    ReaderCommand command{bytes, 0};
    Build_Command(lib, kReaderClass, spec.Ins, spec.P1, p2, lc, data, spec.Le, command, true);
    return Reader_Transact(lib, command.Data, command.Length, reply, timeout);
}

}  // namespace qv
