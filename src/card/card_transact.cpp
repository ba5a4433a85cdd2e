// The T=1 route of a card command; the frame route is the link's reader transaction.
#include "card/card_transact.h"

#include "card/t1.h"
#include "qvreader/qvreader.h"

namespace qv {

ResultCode Card_Transact(Library& lib, const std::uint8_t* command, std::int32_t length,
                         ReaderReply& reply, std::uint16_t timeout, std::uint8_t t1Flag) {
    if (t1Flag == 0) return Reader_Transact(lib, command, length, reply, timeout);
    ReaderState& rs = lib.rs;
    rs.RetryCount = 0;
    reply.Length = 0;
    rs.UseT1 = t1Flag;
    // A refused time-out on the one attempt leaves LastResult alone, as the frame route's first
    // attempt does.
    if (!Prepare_Transport(lib, 100u * timeout)) return QV_PORT_SETTINGS;
    // The exchange's time budget runs from its opening resynchronisation.
    const std::uint32_t startMs = lib.os.ClockMs();
    rs.LastResult = T1_Resync(lib);
    if (rs.LastResult != QV_OK) return rs.LastResult;
    std::uint32_t collected = 0;
    rs.LastResult = T1_Transceive(lib, command, length, reply.Data, &collected,
                                  static_cast<std::uint32_t>(reply.Capacity), startMs);
    reply.Length = static_cast<std::int32_t>(collected);
    return rs.LastResult;
}

}  // namespace qv
