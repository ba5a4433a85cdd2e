// Card presence and power-down.
#include "card/card.h"
#include "link/reader_commands.h"

namespace qv {

namespace {
// Tested against the second reply byte: 0x03 has the bit set and yields 0 for present, 0x01 yields
// 1.
constexpr std::uint8_t kNoCardBit = 0x02;
}

// Writes *present only on QV_OK; after a failure the caller's old value stands.
ResultCode Check_Card_Insert(Library& lib, std::uint8_t* present) {
    std::uint8_t reply[kReplyStorage];
    std::int32_t length = 0;
    lib.rs.LastResult = Query_Card_Status(lib, reply, &length);
    if (lib.rs.LastResult != QV_OK) return lib.rs.LastResult;
    // A valid reply holds at least its status word, so byte 1 is always a received byte.
    *present = (reply[1] & kNoCardBit) ? 0 : 1;
    return QV_OK;
}

// No size is passed, so reply needs room for kReplyStorage bytes. With the port closed, neither
// reply nor *length is written.
ResultCode Query_Card_Status(Library& lib, std::uint8_t* reply, std::int32_t* length) {
    if (lib.rs.PortOpen == 0) return QV_NO_READER;
    ReaderReply r{reply, 0};
    lib.rs.LastResult = Reader_Command(lib, kCardStatus, 0x00, r);
    *length = r.Length;
    return lib.rs.LastResult;
}

ResultCode ICC_Power_Down(Library& lib) {
    std::uint8_t reply[kReplyStorage];
    std::int32_t length = 0;
    // Storing the result here also records a closed port in LastResult, which Power_Down_Card
    // returns without storing.
    lib.rs.LastResult = Power_Down_Card(lib, lib.rs.IfdSelect, reply, &length);
    return lib.rs.LastResult;
}

ResultCode Power_Down_Card(Library& lib, std::uint32_t p2, std::uint8_t* reply,
                           std::int32_t* length) {
    if (lib.rs.PortOpen == 0) return QV_NO_READER;
    ReaderReply r{reply, 0};
    // Only the low byte of p2 goes out: 0x0102 is sent as 0x02.
    lib.rs.LastResult = Reader_Command(lib, kPowerDown, static_cast<std::uint8_t>(p2), r);
    *length = r.Length;
    return lib.rs.LastResult;
}

}  // namespace qv
