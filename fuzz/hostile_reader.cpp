#include "hostile_reader.h"

#include "os/os.h"
#include "scripted_peer.h"

namespace qv::fuzz {

namespace {

// The line errors a serial read can end with, alone and combined.
constexpr std::uint32_t kLineErrors[] = {
    kCeRxOver, kCeOverrun, kCeRxParity, kCeFrame, kCeIoe, kCeMode, 0, kCeFrame | kCeRxParity};

enum Action : std::uint8_t {
    kSilence,
    kFrame,
    kRawBytes,
    kCutFrame,
    kLineFault,
    kTrickle,
    kNoBlockReport,
    kSeveral,
    kActions
};

// A whole frame with the fuzzer's header and data and the right sum.
sim::Bytes ValidFrame(FuzzInput& in) {
    const std::uint8_t address = in.Byte();
    const std::uint8_t control = in.Byte();
    sim::Bytes data = in.Piece();
    // Now and then a data field of 256 bytes or more, announced by bit 0x08 of control.
    if ((control & 0x08) != 0) {
        const sim::Bytes more = in.Take(in.Byte() % 8);
        data.insert(data.end(), more.begin(), more.end());
        while (data.size() < 256)
            data.push_back(static_cast<std::uint8_t>(data.size()));
    }
    return sim::Frame(address, control, data);
}

}  // namespace

std::uint64_t HostileReader::DelayUs() {
    // Mostly short, sometimes up to a minute: the edges of every time-out are in reach.
    const std::uint8_t d = in_.Byte();
    if (d < 200) return std::uint64_t{d} * 2'000;
    return std::uint64_t{d - 199u} * 1'000'000;
}

void HostileReader::OnHostBytes(sim::PeerOutput& out, std::uint64_t atUs, const std::uint8_t*,
                                std::size_t, std::uint32_t) {
    ++framesHeard;
    if (!prepared_.empty()) {
        out.Send(atUs + 2'000, prepared_.front().data(), prepared_.front().size());
        prepared_.pop_front();
        return;
    }
    Act(out, atUs, 0);
}

void HostileReader::Act(sim::PeerOutput& out, std::uint64_t atUs, int depth) {
    const std::uint8_t action = in_.Byte() % kActions;
    const std::uint64_t at = atUs + DelayUs();
    switch (action) {
        case kSilence:
            return;
        case kFrame: {
            const sim::Bytes f = ValidFrame(in_);
            out.Send(at, f.data(), f.size());
            return;
        }
        case kRawBytes: {
            const sim::Bytes b = in_.Piece();
            out.Send(at, b.data(), b.size());
            return;
        }
        case kCutFrame: {
            const sim::Bytes f = ValidFrame(in_);
            const std::size_t cut = in_.Byte() % (f.size() + 1);
            out.Send(at, f.data(), cut);
            out.Send(at + DelayUs(), f.data() + cut, f.size() - cut);
            return;
        }
        case kLineFault:
            if (serial_) {
                // A line error on a read to come, or a port that refuses (or again accepts) its
                // time-outs from a write to come, or its other settings from now on: a
                // receive part by part meets the first two mid-frame.
                const std::uint8_t fault = in_.Byte();
                const std::uint8_t kind = fault % 12;
                switch (kind) {
                    case 8:
                        serial_->failSetTimeouts = !serial_->failSetTimeouts;
                        serial_->timeoutsBeforeFail = fault / 12;
                        break;
                    case 9:
                        serial_->failGetTimeouts = !serial_->failGetTimeouts;
                        break;
                    case 10:
                        serial_->failClearCommError = !serial_->failClearCommError;
                        break;
                    case 11:
                        serial_->failSetState = !serial_->failSetState;
                        break;
                    default:
                        serial_->failNextRead = true;
                        serial_->failNextReadFlags = kLineErrors[kind];
                        serial_->readsBeforeFail = fault / 12;
                        break;
                }
            } else if (usb_) {
                switch (in_.Byte() % 4) {
                    case 0:
                        usb_->failNextRead = true;
                        break;
                    case 1:
                        usb_->timeoutFailsRead = !usb_->timeoutFailsRead;
                        break;
                    case 2:
                        usb_->failNextWrite = true;
                        break;
                    default:
                        usb_->shortNextWrite = true;
                        break;
                }
            }
            return;
        case kTrickle: {
            // A frame one piece at a time: bytes on the serial line, packets as the fuzzer
            // lays them out on USB.
            const sim::Bytes f = ValidFrame(in_);
            const std::uint64_t step = DelayUs();
            if (usb_) {
                const int packets = 1 + in_.Byte() % 20;
                std::uint64_t t = at;
                for (int i = 0; i < packets; ++i, t += step) {
                    sim::Bytes packet = in_.Piece();
                    if (packet.empty()) packet = f;
                    usb_->QueuePacket(t, packet);
                }
                return;
            }
            std::uint64_t t = at;
            for (std::size_t i = 0; i < f.size(); ++i, t += step)
                out.Send(t, f.data() + i, 1);
            return;
        }
        case kNoBlockReport: {
            const std::uint8_t sw2 = (in_.Byte() & 1) ? 0x12 : 0x07;
            const sim::Bytes f = sim::Frame(in_.Byte(), 0x00, {0x70, sw2});
            out.Send(at, f.data(), f.size());
            return;
        }
        default:
            if (depth < 3) {
                Act(out, at, depth + 1);
                Act(out, at, depth + 1);
            }
            return;
    }
}

}  // namespace qv::fuzz
