// Frames over the USB reader's driver: [count][count frame bytes][trailer], at most 40 bytes a
// packet, trailer 0x00 on the last packet of a frame.
#include <cstring>

#include "transport/transport.h"

namespace qv {

namespace {

constexpr std::uint8_t kMorePackets = 0xFF;
constexpr std::uint8_t kLastPacket = 0x00;

// One packet carrying `count` frame bytes; false when the driver did not take all of it.
bool Write_Packet(Library& lib, Handle handle, const std::uint8_t* bytes, std::uint32_t count,
                  std::uint8_t trailer) {
    std::uint8_t packet[kUsbPacketSize];
    packet[0] = static_cast<std::uint8_t>(count);
    std::memcpy(packet + 1, bytes, count);
    packet[1 + count] = trailer;
    std::uint32_t written = 0;
    return lib.os.WriteFile(handle, packet, count + 2, &written) && written == count + 2;
}

// A driver that rejects the control keeps its previous time-out; nothing to report.
void Send_Timeout_Control(Library& lib, std::uint32_t milliseconds) {
    const std::uint8_t in[4] = {static_cast<std::uint8_t>(milliseconds),
                                static_cast<std::uint8_t>(milliseconds >> 8),
                                static_cast<std::uint8_t>(milliseconds >> 16),
                                static_cast<std::uint8_t>(milliseconds >> 24)};
    std::uint32_t returned = 0;
    lib.os.DeviceIoControl(lib.rs.PortHandle, kIoctlUsbSetTimeout, in, sizeof in, nullptr, 0,
                           &returned);
}

// The packets of one frame share the receive's time-out: each read after the first is given
// only what is left of it, so that a device trickling packets cannot stretch one receive.
class FrameDeadline {
  public:
    // A driver time-out the library never set is the driver's own, and cannot be shared.
    explicit FrameDeadline(Library& lib)
        : lib_(lib),
          timeoutMs_(lib.rs.UsbTimeoutMs),
          startMs_(timeoutMs_ != 0 ? lib.os.ClockMs() : 0) {}
    FrameDeadline(const FrameDeadline&) = delete;
    FrameDeadline& operator=(const FrameDeadline&) = delete;
    // The driver's time-out is the receive's again once the frame is in.
    ~FrameDeadline() {
        if (armedMs_ != timeoutMs_) Send_Timeout_Control(lib_, timeoutMs_);
    }

    // Before a later packet's read: false when the time-out has run out.
    bool Arm() {
        if (timeoutMs_ == 0) return true;
        const std::uint32_t elapsed = lib_.os.ClockMs() - startMs_;
        if (elapsed >= timeoutMs_) return false;
        const std::uint32_t left = timeoutMs_ - elapsed;
        if (left != armedMs_) {
            Send_Timeout_Control(lib_, left);
            armedMs_ = left;
        }
        return true;
    }

  private:
    Library& lib_;
    const std::uint32_t timeoutMs_;
    const std::uint32_t startMs_;
    std::uint32_t armedMs_ = timeoutMs_;
};

// Reads and drops what is left of a frame the buffer cannot hold, so that its packets are not
// taken for the next reply. Stops at the last packet, a failed or empty read, the frame's
// time-out, or the bound.
void Drop_Rest_Of_Frame(Library& lib, Handle handle, int packetsRead, FrameDeadline& deadline) {
    std::uint8_t packet[kUsbPacketSize];
    for (; packetsRead < kUsbMaxPacketsPerFrame; ++packetsRead) {
        if (!deadline.Arm()) return;
        std::uint32_t got = 0;
        if (!lib.os.ReadFile(handle, packet, kUsbPacketSize, &got) || got < 2) return;
        const std::uint32_t count = packet[0];
        if (count > lib.rs.UsbPacketPayload || count + 2 > got || packet[1 + count] == kLastPacket)
            return;
    }
}

}  // namespace

TransportResult Usb_Set_Timeout(Library& lib, std::uint32_t milliseconds) {
    lib.rs.UsbTimeoutMs = milliseconds;
    Send_Timeout_Control(lib, milliseconds);
    return kTransportDone;
}

TransportResult Usb_Send_Packets(Library& lib, Handle handle, const std::uint8_t* frame,
                                 std::uint32_t length, std::uint32_t* written) {
    const std::uint32_t payload = lib.rs.UsbPacketPayload;
    *written = 0;
    const std::uint32_t full = length / payload;
    const std::uint32_t rest = length % payload;
    for (std::uint32_t i = 0; i < full; ++i) {
        const bool last = rest == 0 && i + 1 == full;
        if (!Write_Packet(lib, handle, frame + i * payload, payload,
                          last ? kLastPacket : kMorePackets))
            return TransportResult::Failed(QV_USB_WRITE_FAILED);
        *written += payload;
    }
    if (rest != 0) {
        if (!Write_Packet(lib, handle, frame + full * payload, rest, kLastPacket))
            return TransportResult::Failed(QV_USB_WRITE_FAILED);
        *written += rest;
    }
    return kTransportDone;
}

TransportResult Usb_Receive_Packets(Library& lib, Handle handle) {
    ReaderState& rs = lib.rs;
    rs.RxCount = 0;
    std::uint8_t packet[kUsbPacketSize];
    FrameDeadline deadline(lib);
    for (int packets = 1; packets <= kUsbMaxPacketsPerFrame; ++packets) {
        // A frame whose time-out ran out between its packets is cut, as if the driver's read
        // had ended empty.
        if (packets > 1 && !deadline.Arm()) return TransportResult::Failed(QV_USB_SHORT_READ);
        std::uint32_t got = 0;
        if (!lib.os.ReadFile(handle, packet, kUsbPacketSize, &got))
            return TransportResult::Failed(QV_USB_READ_FAILED);
        if (got < 2) return TransportResult::Failed(QV_USB_SHORT_READ);
        const std::uint32_t count = packet[0];
        if (count > rs.UsbPacketPayload) return TransportResult::Failed(QV_USB_BAD_PACKET);
        // A packet shorter than its count says is cut: the bytes it lacks never arrived.
        if (count + 2 > got) return TransportResult::Failed(QV_USB_SHORT_READ);
        if (rs.RxCount + count > kRxBufferSize) {
            if (packet[1 + count] != kLastPacket)
                Drop_Rest_Of_Frame(lib, handle, packets, deadline);
            return TransportResult::Failed(QV_USB_BAD_PACKET);
        }
        std::memcpy(rs.RxBuffer + rs.RxCount, packet + 1, count);
        rs.RxCount += count;
        if (packet[1 + count] == kLastPacket) return kTransportDone;
    }
    // A device that never ends its frame.
    return TransportResult::Failed(QV_USB_BAD_PACKET);
}

}  // namespace qv
