// One reader transaction against whatever the reader sends back: the frame receive with its
// start-byte search, checksum and status word, the transports under it, and the retries.
#pragma once

#include "fuzz_bench.h"
#include "link/link.h"
#include "link/reader_commands.h"

namespace qv::fuzz {

inline int RunFrameTarget(const std::uint8_t* data, std::size_t size, bounds::Line line) {
    FuzzInput in(data, size);
    // From 1 to 100: input that has run out reads as 0 and still gives a limit of 1.
    const std::uint16_t timeLimit = static_cast<std::uint16_t>(1 + in.Byte() % 100);
    const std::uint8_t kind = in.Byte();
    // Bit 0 picks the card or the reader class, while bit 0x40 of the same byte picks the receive
    // mode.
    const bool toCard = kind & 1;
    FuzzBench b(in, line, ReceiveModeFrom(kind));
    b.Open();
    ReaderState& rs = b.lib.rs;
    rs.CardType = 1;

    std::uint8_t bytes[kCommandStorage];
    ReaderCommand command{bytes, 0};
    const std::uint8_t cla = toCard ? 0x00 : kReaderClass;
    Build_Command(b.lib, cla, 0x00, 0x00, 0x00, 0, nullptr, 0x02, command, !toCard);
    ExactBuffer storage(kReplyStorage, 0xA5);
    // Starts at -1 so that a transaction that leaves the length unset fails the range check below.
    ReaderReply reply{storage.data(), -1};
    const ResultCode r = b.Timed(
        "Reader_Transact",
        [&] { return Reader_Transact(b.lib, command.Data, command.Length, reply, timeLimit); },
        [&] { return bounds::TransactionMs(line, timeLimit, 5 + 5); });

    Check(reply.Length >= 0 && reply.Length <= kReplyStorage - 2, "reply length in its storage");
    if (r == QV_EMPTY_REPLY) Check(reply.Length == 0, "an empty reply has length 0");
    // The results listed here are exempt because their length is checked elsewhere or just held to
    // the range above; any other failure must report exactly two bytes.
    if (r != QV_OK && r != QV_STATUS_WORD && r != QV_EMPTY_REPLY && r != QV_PORT_SETTINGS &&
        r != QV_USB_WRITE_FAILED)
        Check(reply.Length == 2, "a failed reply has length 2");
    // This target does not set LastSW itself, so the check relies on it standing at 0x9000 once
    // the bench is open.
    if (r != QV_STATUS_WORD) Check(rs.LastSW == 0x9000, "LastSW untouched but by a status word");
    if (r == QV_OK || r == QV_STATUS_WORD) Check(reply.Length >= 1, "a delivered reply has data");
    Check(rs.RetryCount == 0, "retries counted back to 0");
    return 0;
}

}  // namespace qv::fuzz
