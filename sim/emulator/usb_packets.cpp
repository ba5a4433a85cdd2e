/*
 * Cuts a frame into counted packets and joins packets back into a frame. The assembler keeps what
 * has arrived between calls, so once a packet completes a frame the caller must take it before
 * adding the next packet.
 */
#include "usb_packets.h"

namespace qv::emu {

std::vector<Bytes> CutIntoPackets(const Bytes& frame) {
    std::vector<Bytes> packets;
    for (std::size_t pos = 0; pos < frame.size(); pos += kUsbPayload) {
        const std::size_t n = std::min(kUsbPayload, frame.size() - pos);
        Bytes p;
        p.reserve(n + 2);
        p.push_back(static_cast<std::uint8_t>(n));
        p.insert(p.end(), frame.begin() + static_cast<std::ptrdiff_t>(pos),
                 frame.begin() + static_cast<std::ptrdiff_t>(pos + n));
        // For 40 bytes, 38 falls short of 40 and gives FF, then 38 + 2 reaches it and gives 00.
        p.push_back(pos + n >= frame.size() ? 0x00 : 0xFF);
        packets.push_back(std::move(p));
    }
    return packets;
}

PacketAssembler::Result PacketAssembler::Add(const std::uint8_t* packet, std::size_t n) {
    // The size test comes first because the others read packet[0].
    if (n < 2 || packet[0] > kUsbPayload || std::size_t{packet[0]} + 2 > n ||
        frame_.size() + packet[0] > kMaxFrame) {
        frame_.clear();
        return Result::Bad;
    }
    frame_.insert(frame_.end(), packet + 1, packet + 1 + packet[0]);
    return packet[1 + packet[0]] == 0x00 ? Result::Frame : Result::More;
}

}  // namespace qv::emu
