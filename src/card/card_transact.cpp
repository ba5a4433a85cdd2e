// The T=1 route of a card command; the frame route is the link's reader transaction.
#include "card/card_transact.h"

#include "card/card.h"
#include "card/t1.h"
#include "card/t1_engine.h"
#include "card/t1_route.h"
#include "qvreader/qvreader.h"
#include "transport/transport.h"

namespace qv {

namespace {

// Carries out the engine's actions until it finishes: the one place where an exchange's blocks
// travel, its read time-outs are set and its clock is read.
ResultCode Run_T1_Exchange(Library& lib, T1State& s) {
    // The header outlives each receive, as the PCB of a receive that delivers none is not read.
    std::uint8_t header[3] = {};
    std::uint8_t storage[kReplyStorage];
    T1Event event;
    for (;;) {
        const T1Action a = T1_Step(s, event);
        event = T1Event{};
        switch (a.What) {
            case T1Action::Kind::SendBlock: {
                const ResultCode sent =
                    Send_Frame(lib, t1::kBlockAddress, a.Pcb, a.InfLength, a.Inf, a.InfLength);
                if (sent != QV_OK) {
                    event.What = T1Event::Kind::SendFailed;
                    event.Result = sent;
                    break;
                }
                ReaderReply reply{storage, 0};
                event.What = T1Event::Kind::Received;
                event.Result = Receive_Frame(lib, header, reply);
                event.Pcb = header[1];
                event.Inf = storage;
                event.InfLength = reply.Length;
                event.Sw = lib.rs.LastSW;
                break;
            }
            case T1Action::Kind::SetReadTimeout:
                event.What = T1Event::Kind::TimeoutSet;
                event.Ok = Set_Read_Timeout(lib, a.TimeoutMs);
                break;
            case T1Action::Kind::Resync:
                event.What = T1Event::Kind::Resynced;
                event.Result = T1_Resync(lib, &s.Budget);
                break;
            case T1Action::Kind::PowerDown: {
                std::int32_t length = 0;
                Power_Down_Card(lib, lib.rs.CardType, storage, &length);
                event.What = T1Event::Kind::PoweredDown;
                break;
            }
            case T1Action::Kind::Finish:
                lib.rs.IFSC = s.Ifsc;
                return a.Result;
        }
        event.NowMs = lib.os.ClockMs();
    }
}

}  // namespace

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
    PortSlot* slot = lib.Current_Slot();
    T1Link* link = slot ? &T1_Link(*slot, rs.CardType) : nullptr;
    if (T1_Resync_Needed(lib, slot)) {
        rs.LastResult = T1_Resync(lib);
        if (rs.LastResult != QV_OK) return rs.LastResult;
    }
    rs.LastResult = T1_Offer_Ifsd(lib, link, Apdu_Answer_Limit(command, length));
    if (rs.LastResult != QV_OK) return rs.LastResult;
    T1State exchange;
    const T1Waits waits{rs.TransactTimeoutMs, rs.ResponseTimeoutMs,
                        rs.TransportKind == kTransportSerial};
    T1_Begin(exchange, command, length, reply.Data, static_cast<std::uint32_t>(reply.Capacity),
             link, rs.IFSC, waits, startMs);
    rs.LastResult = Run_T1_Exchange(lib, exchange);
    reply.Length = static_cast<std::int32_t>(exchange.ResponseLength);
    return rs.LastResult;
}

}  // namespace qv
