// A reply frame's receive into the receive buffer, in either of the Library's two modes, and
// the buffer's draining. A serial reply is received
//
//   the interval way: one read of up to 270 bytes at Receive_Begin, which ends at the 270th
//     byte, 40 ms after the last byte, or 2 x 270 ms + the read constant after it began;
//     whatever arrives after it stays on the line;
//   the frame-complete way: the start byte, the header and then exactly the rest the header
//     announces, each read as the frame decoder comes to take it, ending the moment the frame
//     is whole. It keeps the interval read's bounds: its first byte may be as late, a 40 ms
//     pause ends it, no read goes past the time that read would have ended, and at most 270
//     bytes are read. The bytes after a whole frame stay on the line; what is left of a reply
//     that failed is read off as the interval read would have taken it.
//
// Both give the same result for the same bytes. The mode is the Library's (ReceiveMode, set
// where the Library is made); a port whose time-outs cannot be read, are of another shape
// than the library sets, or refuse the first bound, is read the interval way. USB knows no
// modes: Receive_Begin reads one frame's packets (Usb_Receive_Packets).
//
// Receive_Begin, Receive_Take and Receive_End may read the line; Rx_Take only drains the
// buffer.
#include <algorithm>
#include <cstring>

#include "transport/transport.h"

namespace qv {

namespace {

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr std::uint64_t kLongestBoundMs = 0x7FFFFFFFu;
// The longest read once a reply has begun: a pause is known to within this much of its
// length after a read that ended before its count. An exact-count read cannot itself end at a
// 40 ms pause (a read's interval time-out would also end it after the first byte, and its total
// time-out runs from the read's start), so the pause is timed here, in slices this short; the
// host wakes once a slice at most while a reply trickles in.
constexpr std::uint32_t kPartReadMs = 5;

bool Frame_Mode_Fits(const CommTimeouts& t) {
    // Only the plain interval-and-total shape can be kept part by part; the library sets no
    // other, and anything else is received the interval way.
    return t.ReadIntervalTimeout != kMaxDword && t.ReadTotalTimeoutMultiplier != kMaxDword &&
           (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0);
}

// Gives the port a read total of `constant` ms (no multiplier); false when it refuses.
bool Set_Read_Bound(Library& lib, FrameReceive& f, std::uint32_t constant) {
    if (f.ConstantSet == constant) return true;
    CommTimeouts t = f.Saved;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = constant;
    if (!lib.os.SetCommTimeouts(lib.rs.PortHandle, t)) return false;
    f.ConstantSet = constant;
    return true;
}

// The frame-complete receive: reads up to `want` bytes of the reply at `into`, within the
// receive's bounds; sets Ended when the line went quiet or the time is up.
TransportResult Frame_Complete_Read(Library& lib, std::uint8_t* into, std::uint32_t want,
                                    std::uint32_t* got) {
    ReaderState& rs = lib.rs;
    FrameReceive& f = rs.RxFrame;
    const std::uint32_t gap = f.Saved.ReadIntervalTimeout;
    *got = 0;
    while (*got < want) {
        const std::uint32_t now = lib.os.ClockMs();
        const std::uint32_t elapsed = now - f.StartMs;
        if (elapsed >= f.BoundMs) {
            f.Ended = true;
            break;
        }
        std::uint32_t bound = f.BoundMs - elapsed;
        // The first byte of a reply may be as late as the one read allows. After it, reads
        // are short, so that a pause is measured from the last byte, as the one read measures
        // it: one that reaches the gap has cut the frame.
        const bool first = f.Received == 0;
        if (!first) {
            // The clock counts whole milliseconds: a later read keeps one in hand, so that the
            // receive never outlasts the one read.
            if (bound <= 1) {
                f.Ended = true;
                break;
            }
            bound -= 1;
            const std::uint32_t quiet = now - f.LastByteMs;
            if (gap != 0 && quiet >= gap) {
                f.Ended = true;
                break;
            }
            bound = std::min(bound, kPartReadMs);
            if (gap != 0) bound = std::min(bound, gap - quiet);
        }
        if (!Set_Read_Bound(lib, f, bound)) {
            f.Ended = true;
            break;
        }
        std::uint32_t n = 0;
        if (!lib.os.ReadFile(rs.PortHandle, into + *got, want - *got, &n))
            return TransportResult::Failed(Comm_Error_To_Result(lib));
        n = std::min(n, want - *got);
        *got += n;
        f.Received += n;
        if (n > 0) f.LastByteMs = lib.os.ClockMs();
        // A first read that ends short ended on the gap or on the bound.
        if (first && *got < want) {
            f.Ended = true;
            break;
        }
    }
    return kTransportDone;
}

// Starts a frame-complete receive, reading nothing yet; false when the port's time-outs do
// not allow one.
bool Frame_Complete_Begin(Library& lib) {
    ReaderState& rs = lib.rs;
    FrameReceive& f = rs.RxFrame;
    if (!lib.os.GetCommTimeouts(rs.PortHandle, &f.Saved) || !Frame_Mode_Fits(f.Saved)) return false;
    const std::uint64_t bound = std::uint64_t{f.Saved.ReadTotalTimeoutMultiplier} * kRxBufferSize +
                                f.Saved.ReadTotalTimeoutConstant;
    f.BoundMs = static_cast<std::uint32_t>(std::min(bound, kLongestBoundMs));
    if (!Set_Read_Bound(lib, f, f.BoundMs)) return false;
    f.StartMs = lib.os.ClockMs();
    f.Active = true;
    rs.RxCount = 0;
    return true;
}

// Before a take of n bytes: reads exactly the bytes the buffer lacks for it (readAhead when
// the buffer is empty), in the frame-complete receive; nothing otherwise.
TransportResult Frame_Complete_Fill(Library& lib, std::uint32_t n, std::uint32_t readAhead) {
    ReaderState& rs = lib.rs;
    FrameReceive& f = rs.RxFrame;
    if (!f.Active || f.Ended || rs.RxCount >= n) return kTransportDone;
    const std::uint32_t room = kRxBufferSize - f.Received;
    std::uint32_t want = n - rs.RxCount;
    // More than the one read would hold: the take runs out as it would there.
    if (want > room) return kTransportDone;
    if (rs.RxCount == 0) want = std::min(std::max(want, readAhead), room);
    std::uint32_t got = 0;
    const TransportResult r = Frame_Complete_Read(lib, rs.RxBuffer + rs.RxCount, want, &got);
    rs.RxCount += got;
    return r;
}

}  // namespace

TransportResult Interval_Receive(Library& lib, Handle handle) {
    std::uint32_t read = 0;
    if (!lib.os.ReadFile(handle, lib.rs.RxBuffer, kRxBufferSize, &read))
        return TransportResult::Failed(Comm_Error_To_Result(lib));
    lib.rs.RxCount = read <= kRxBufferSize ? read : kRxBufferSize;
    return kTransportDone;
}

TransportResult Receive_Begin(Library& lib) {
    ReaderState& rs = lib.rs;
    if (rs.TransportKind != kTransportSerial) return Usb_Receive_Packets(lib, rs.PortHandle);
    rs.RxFrame = FrameReceive{};
    if (lib.Settings.Receive != ReceiveMode::FrameComplete || !Frame_Complete_Begin(lib))
        return Interval_Receive(lib, rs.PortHandle);
    return kTransportDone;
}

TransportResult Receive_Take(Library& lib, std::uint8_t* destination, std::uint32_t n,
                             std::uint32_t readAhead) {
    const TransportResult filled = Frame_Complete_Fill(lib, n, readAhead);
    if (!filled.Ok()) return filled;
    std::uint32_t taken = 0;
    return Rx_Take(lib, destination, n, &taken);
}

void Receive_End(Library& lib, bool takeRest) {
    ReaderState& rs = lib.rs;
    FrameReceive& f = rs.RxFrame;
    if (!f.Active) return;
    std::uint32_t got = 0;
    while (takeRest && !f.Ended && f.Received < kRxBufferSize &&
           Frame_Complete_Read(lib, rs.RxBuffer, kRxBufferSize - f.Received, &got).Ok()) {
    }
    rs.RxCount = 0;
    if (f.ConstantSet != 0) lib.os.SetCommTimeouts(rs.PortHandle, f.Saved);
    f.Active = false;
}

TransportResult Rx_Take(Library& lib, std::uint8_t* destination, std::uint32_t n,
                        std::uint32_t* taken) {
    ReaderState& rs = lib.rs;
    if (rs.RxCount < n) return TransportResult::Failed(QV_REPLY_TIMEOUT);
    if (n > 0) {
        std::memcpy(destination, rs.RxBuffer, n);
        std::memmove(rs.RxBuffer, rs.RxBuffer + n, rs.RxCount - n);
        rs.RxCount -= n;
    }
    *taken = n;
    return kTransportDone;
}

}  // namespace qv
