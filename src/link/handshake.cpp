// The link handshake that tells whether a reader answers on a port.
#include "link/link.h"
#include "link/reader_commands.h"

namespace qv {

namespace {
constexpr int kLinkResetAttempts = 3;
constexpr std::uint16_t kInsNotSupported = 0x6D00;
// The pause after the reader answered, before the first command, and after a missed answer,
// before the handshake is sent again.
constexpr std::int32_t kAnsweredPauseMs = 100;
constexpr std::int32_t kRetryPauseMs = 50;
}  // namespace

ResultCode Link_Reset(Library& lib) {
    ReaderState& rs = lib.rs;
    rs.FrameAddr = kReaderAddress;
    rs.FrameCtrl = 0x00;
    rs.FrameLen = sizeof kLinkResetCommand;
    // Awaited with the port's current time-out: nothing is set or purged here.
    rs.LastResult = Send_Frame(lib, rs.FrameAddr, rs.FrameCtrl, rs.FrameLen, kLinkResetCommand,
                               sizeof kLinkResetCommand);
    if (rs.LastResult != QV_OK) return rs.LastResult;
    std::uint8_t storage[kReplyStorage];
    for (int attempt = 1;; ++attempt) {
        ReaderReply reply{storage, 0};
        std::uint8_t header[3] = {};
        rs.LastResult = Receive_Frame(lib, header, reply);
        // A reader that does not know the command still answers: it is there.
        if (rs.LastResult == QV_OK ||
            (rs.LastResult == QV_STATUS_WORD && rs.LastSW == kInsNotSupported)) {
            Delay_Ms(lib, kAnsweredPauseMs);
            return QV_OK;
        }
        Delay_Ms(lib, kRetryPauseMs);
        if (attempt == kLinkResetAttempts) return rs.LastResult;
        const ResultCode sent = Send_Frame(lib, rs.FrameAddr, rs.FrameCtrl, rs.FrameLen,
                                           kLinkResetCommand, sizeof kLinkResetCommand);
        if (sent != QV_OK) {
            rs.LastResult = sent;
            return sent;
        }
    }
}

void Delay_Ms(Library& lib, std::int32_t milliseconds) {
    // The handshake's pauses give the processor away: a spin would burn the whole wait.
    if (milliseconds > 0) lib.os.Sleep(static_cast<std::uint32_t>(milliseconds));
}

}  // namespace qv
