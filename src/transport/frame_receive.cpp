// The frame-complete receive: a serial reply read part by part, each part an exact count, so
// that the receive ends the moment the frame is whole instead of 40 ms after its last byte.
//
// It keeps the interval receive's bounds. The first read may wait as long as the interval
// receive's one read (2 x 270 + the constant): a silent reader costs the same. Once the reply
// has begun, a pause of the interval gap after its last byte ends it, so a cut frame ends
// with the same result at the same time; no read goes past the time the one read would have
// ended, and at most 270 bytes are read, as the one read would hold. The bytes after a whole
// frame stay on the line; a reply that failed is taken off it as the one read would have.
#include <algorithm>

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

// Reads up to `want` bytes of the reply at `into`, within the receive's bounds; sets Ended
// when the line went quiet or the time is up. 1 or the line's failure.
ResultCode Read_Part(Library& lib, std::uint8_t* into, std::uint32_t want, std::uint32_t* got) {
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
            return Comm_Error_To_Result(lib);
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
    return kTransportOk;
}

}  // namespace

ResultCode Rx_Start(Library& lib) {
    ReaderState& rs = lib.rs;
    if (rs.TransportKind != kTransportSerial) return Usb_Receive_Packets(lib, rs.PortHandle);
    FrameReceive& f = rs.RxFrame;
    f = FrameReceive{};
    if (lib.Settings.Receive != ReceiveMode::FrameComplete ||
        !lib.os.GetCommTimeouts(rs.PortHandle, &f.Saved) || !Frame_Mode_Fits(f.Saved))
        return Serial_Receive(lib, rs.PortHandle);
    const std::uint64_t bound =
        std::uint64_t{f.Saved.ReadTotalTimeoutMultiplier} * kRxBufferSize +
        f.Saved.ReadTotalTimeoutConstant;
    f.BoundMs = static_cast<std::uint32_t>(std::min(bound, kLongestBoundMs));
    // A port that will not take the first bound is read the interval way.
    if (!Set_Read_Bound(lib, f, f.BoundMs)) return Serial_Receive(lib, rs.PortHandle);
    f.StartMs = lib.os.ClockMs();
    f.Active = true;
    rs.RxCount = 0;
    return kTransportOk;
}

ResultCode Rx_Want(Library& lib, std::uint32_t n, std::uint32_t readAhead) {
    ReaderState& rs = lib.rs;
    FrameReceive& f = rs.RxFrame;
    if (!f.Active || f.Ended || rs.RxCount >= n) return kTransportOk;
    const std::uint32_t room = kRxBufferSize - f.Received;
    std::uint32_t want = n - rs.RxCount;
    // More than the one read would hold: the take runs out as it would there.
    if (want > room) return kTransportOk;
    if (rs.RxCount == 0) want = std::min(std::max(want, readAhead), room);
    std::uint32_t got = 0;
    const ResultCode r = Read_Part(lib, rs.RxBuffer + rs.RxCount, want, &got);
    rs.RxCount += got;
    return r;
}

void Rx_Finish(Library& lib, bool takeRest) {
    ReaderState& rs = lib.rs;
    FrameReceive& f = rs.RxFrame;
    if (!f.Active) return;
    std::uint32_t got = 0;
    while (takeRest && !f.Ended && f.Received < kRxBufferSize &&
           Read_Part(lib, rs.RxBuffer, kRxBufferSize - f.Received, &got) == kTransportOk) {
    }
    rs.RxCount = 0;
    if (f.ConstantSet != 0) lib.os.SetCommTimeouts(rs.PortHandle, f.Saved);
    f.Active = false;
}

}  // namespace qv
