// A Library on a SimOs with one reader behind a scripted peer: on COM1 or on the first USB
// reader, opened the way the opening code opens a port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "link/link.h"
#include "receive_mode_fixture.h"
#include "scripted_peer.h"
#include "sim_os.h"
#include "state/library.h"
#include "state/port_directory.h"
#include "transport/transport.h"

namespace qv {

// How a transport result reads in a failed expectation.
inline void PrintTo(TransportResult r, std::ostream* os) {
    if (r.Ok()) {
        *os << "done";
    } else {
        *os << "failed with " << r.Result();
    }
}

}  // namespace qv

namespace qv::test {

using sim::Bytes;
using sim::Frame;
using sim::Hex;

enum class Wire { Serial, Usb };

inline const char* WireName(Wire w) {
    return w == Wire::Serial ? "Serial" : "Usb";
}
inline void PrintTo(Wire w, std::ostream* os) {
    *os << WireName(w);
}
// Test-name suffix for tests parameterised by the wire alone.
inline std::string WireParamName(const ::testing::TestParamInfo<Wire>& info) {
    return WireName(info.param);
}

inline constexpr int kCom1Slot = 1;
inline constexpr int kCom2Slot = 2;
inline constexpr int kUsb1Slot = 5;

// On the simulated line a byte takes ten bit times: start, eight data bits, stop.
inline std::uint64_t LineUs(std::size_t bytes, std::uint32_t baud = 9600) {
    return bytes * (10'000'000ull / baud);
}

// Plugs a device behind the device path of `slot`, with `peer` answering.
inline void Plug(sim::SimOs& os, int slot, sim::Peer* peer, sim::SerialDevice** serial,
                 sim::UsbDevice** usb) {
    const PortDirectoryEntry& e = kPortDirectory[slot - 1];
    if (e.OpenKind == kOpenSerial)
        *serial = &os.AddSerial(e.DevicePath, peer);
    else
        *usb = &os.AddUsb(e.DevicePath, peer);
}

// Opens `slot` as the opening code does: the slot becomes current first, Open_Port opens the
// device, and the port counts as open once that has succeeded.
inline ResultCode OpenSlot(Library& lib, int slot, std::uint32_t readTimeout = kOpenReadTimeoutMs) {
    const PortDirectoryEntry& e = kPortDirectory[slot - 1];
    lib.rs.CurrentPortIndex = slot;
    const ResultCode r =
        Open_Port(lib, e.DevicePath, e.OpenKind, static_cast<std::uint8_t>(slot), readTimeout);
    if (r == QV_OK) lib.rs.PortOpen = lib.Slot(slot).PortOpen = 1;
    return r;
}

// Storage a reply is received into, as large as a reply can need and no larger.
struct ReplyBox {
    std::uint8_t data[kReplyStorage] = {};
    ReaderReply reply{data, -1};
    ReplyBox() = default;
    ReplyBox(const ReplyBox&) = delete;
    ReplyBox& operator=(const ReplyBox&) = delete;
    Bytes Data() const { return Bytes(data, data + (reply.Length > 0 ? reply.Length : 0)); }
};

// n bytes counting up from `first`.
inline Bytes Pattern(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The link-reset frame and the reader's plain success reply to it.
inline const Bytes kLinkResetFrame = Hex("F0 00 04 B0 E1 00 00 85 02");
inline const Bytes kReplyOk = Hex("0F 00 02 90 00 A1 00");

// Storage of N bytes handed to the library, with a guard zone behind it that shows any write
// past its end.
template <std::size_t N>
struct GuardedStorage {
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0xA5;
    std::uint8_t bytes[N + kGuard];

    GuardedStorage() { std::memset(bytes, kGuardByte, sizeof bytes); }
    GuardedStorage(const GuardedStorage&) = delete;
    GuardedStorage& operator=(const GuardedStorage&) = delete;

    // Nothing written past the N bytes.
    bool GuardIntact() const { return Unwritten(N); }
    // Nothing written at all.
    bool Untouched() const { return Unwritten(0); }

  private:
    bool Unwritten(std::size_t from) const {
        for (std::size_t i = from; i < sizeof bytes; ++i)
            if (bytes[i] != kGuardByte) return false;
        return true;
    }
};

// The Os may be a SimOs that logs more of what the host does, and the peer any scripted one
// with `mismatches` and StepsLeft().
template <class OsT = sim::SimOs, class PeerT = sim::ScriptedPeer>
class BasicBench {
  public:
    explicit BasicBench(Wire w = Wire::Serial, ReceiveMode mode = SuiteReceiveMode())
        : lib(os, mode), wire(w), slot(w == Wire::Serial ? kCom1Slot : kUsb1Slot) {
        Plug(os, slot, &peer, &serial, &usb);
    }
    BasicBench(const BasicBench&) = delete;
    BasicBench& operator=(const BasicBench&) = delete;

    OsT os;
    Library lib;
    const Wire wire;
    const int slot;
    PeerT peer;
    sim::SerialDevice* serial = nullptr;
    sim::UsbDevice* usb = nullptr;

    ReaderState& rs() { return lib.rs; }
    PortSlot& Slot() { return lib.Slot(slot); }

    ResultCode Open(std::uint32_t readTimeout = kOpenReadTimeoutMs) {
        return OpenSlot(lib, slot, readTimeout);
    }

    // The reader puts bytes on its way to the host afterMs from now: one burst on the serial
    // line, one frame of packets on USB.
    void Deliver(const Bytes& bytes, std::uint32_t afterMs = 0) {
        sim::PeerOutput& out = serial ? static_cast<sim::PeerOutput&>(*serial) : *usb;
        out.Send(os.NowUs() + std::uint64_t{afterMs} * 1000, bytes.data(), bytes.size());
    }

    // Every frame the host wrote, in order, with the virtual time it was written at.
    std::vector<sim::TimedBytes> Sent() const {
        return serial ? serial->writes : usb->framesWritten;
    }
    std::vector<Bytes> FramesSent() const {
        std::vector<Bytes> frames;
        for (const sim::TimedBytes& t : Sent())
            frames.push_back(t.bytes);
        return frames;
    }

    // How long after a frame of `sentBytes` was written the host's read of a reply of
    // `replyBytes`, sent afterMs after the frame was heard, comes to its end: on the serial line
    // 40 ms after the reply's last byte (the interval receive) or with its last byte (the
    // frame-complete receive), on USB as soon as its only packet is there.
    std::uint64_t ReplyReadUs(std::size_t sentBytes, std::uint32_t afterMs,
                              std::size_t replyBytes) const {
        if (!serial) return std::uint64_t{afterMs} * 1000;
        const std::uint64_t pause =
            lib.Settings.Receive == ReceiveMode::Interval ? kReadIntervalMs * 1000 : 0;
        return LineUs(sentBytes) + std::uint64_t{afterMs} * 1000 + LineUs(replyBytes) + pause;
    }
    // How long a read waits for a reader that stays silent: 2 x 270 + the constant on the
    // serial line, the driver's time-out on USB.
    std::uint64_t SilentReadUs() const {
        if (!serial) return std::uint64_t{usb->readTimeoutMs} * 1000;
        return (std::uint64_t{kReadMultiplierMs} * kRxBufferSize +
                serial->timeouts.ReadTotalTimeoutConstant) *
               1000;
    }

    // Every scripted step was taken, and the peer heard each frame as scripted.
    ::testing::AssertionResult ScriptMet() const {
        if (!peer.mismatches.empty())
            return ::testing::AssertionFailure() << ::testing::PrintToString(peer.mismatches);
        if (peer.StepsLeft() != 0)
            return ::testing::AssertionFailure() << peer.StepsLeft() << " steps not taken";
        return ::testing::AssertionSuccess();
    }
};

using Bench = BasicBench<>;

// A fault switch of the simulated serial port, by name, for tables of refusals.
struct SerialFault {
    const char* name;
    bool sim::SerialDevice::*fault;
};
inline void PrintTo(const SerialFault& f, std::ostream* os) {
    *os << f.name;
}

// A bench opened before each test: on the wire given by the parameter, or on a fixed wire for
// a table of rows, or on the wire and row of a (wire, row) parameter.
class OpenWireTest : public ::testing::TestWithParam<Wire> {
  protected:
    void SetUp() override { ASSERT_EQ(b.Open(), QV_OK); }
    Bench b{GetParam()};
};

template <class Row, Wire W>
class OpenRowTest : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override { ASSERT_EQ(b.Open(), QV_OK); }
    const Row& row() const { return this->GetParam(); }
    Bench b{W};
};

template <class Row>
class OpenWireRowTest : public ::testing::TestWithParam<std::tuple<Wire, Row>> {
  protected:
    void SetUp() override { ASSERT_EQ(b.Open(), QV_OK); }
    const Row& row() const { return std::get<1>(this->GetParam()); }
    Bench b{std::get<0>(this->GetParam())};
};

// Test names for tables whose rows carry a `name`, alone or after the wire.
inline constexpr auto RowName = [](const auto& info) { return std::string(info.param.name); };
inline constexpr auto WireRowName = [](const auto& info) {
    return std::string(WireName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
};

}  // namespace qv::test
