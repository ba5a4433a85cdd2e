// A Library on a SimOs with the hostile reader behind COM1 or the first USB reader, the port
// opened as the opening code opens it, and the virtual clock at hand for each call's bound.
#pragma once

#include <cstdint>
#include <memory>

#include "call_bounds.h"
#include "checks.h"
#include "hostile_reader.h"
#include "sim_os.h"
#include "state/library.h"
#include "state/port_directory.h"
#include "transport/transport.h"

namespace qv::fuzz {

inline constexpr int kCom1Slot = 1;
inline constexpr int kUsb1Slot = 5;

// How the run receives serial replies, by one bit of a byte its target also reads for
// something else: the bit is clear in the seeds written while there was only the interval
// receive, so that they keep meaning what they meant. USB runs ignore it.
inline constexpr std::uint8_t kFrameCompleteBit = 0x40;
inline ReceiveMode ReceiveModeFrom(std::uint8_t byte) {
    return (byte & kFrameCompleteBit) ? ReceiveMode::FrameComplete : ReceiveMode::Interval;
}

class FuzzBench {
  public:
    FuzzBench(FuzzInput& in, bounds::Line line, ReceiveMode receive)
        : line(line), lib{os, receive}, reader(in) {
        const PortDirectoryEntry& e = kPortDirectory[Slot() - 1];
        if (line == bounds::Line::Serial)
            serial = &os.AddSerial(e.DevicePath, &reader);
        else
            usb = &os.AddUsb(e.DevicePath, &reader);
        reader.Wire(serial, usb);
    }
    FuzzBench(const FuzzBench&) = delete;
    FuzzBench& operator=(const FuzzBench&) = delete;

    int Slot() const { return line == bounds::Line::Serial ? kCom1Slot : kUsb1Slot; }

    // Opens the port without a handshake, as a test of the calls above the opening does.
    void Open() {
        const PortDirectoryEntry& e = kPortDirectory[Slot() - 1];
        lib.rs.CurrentPortIndex = Slot();
        Check(Open_Port(lib, e.DevicePath, e.OpenKind, static_cast<std::uint8_t>(Slot()),
                        kOpenReadTimeoutMs) == 0,
              "the port opens");
        lib.rs.PortOpen = lib.Slot(Slot()).PortOpen = 1;
    }

    // Runs a call and checks its result, and its virtual time against the bound, which is
    // reckoned once the call is over (from the time-outs the call has set).
    template <class Call, class Bound>
    ResultCode Timed(const char* name, Call call, Bound bound) {
        const std::uint64_t start = os.NowUs();
        const ResultCode r = call();
        CheckResult(r, name);
        CheckTime(name, (os.NowUs() - start) / 1000, bound());
        return r;
    }

    const bounds::Line line;
    sim::SimOs os;
    Library lib;
    HostileReader reader;
    sim::SerialDevice* serial = nullptr;
    sim::UsbDevice* usb = nullptr;
};

// No answer to reset the library accepts makes it wait longer than the slowest one does.
inline void CheckResponseTimeout(const Library& lib) {
    Check(lib.rs.ResponseTimeoutMs <= bounds::kSlowestWaitMs,
          "the response time-out within that of the slowest ATR accepted");
}

// Storage of exactly n bytes on the heap, so that the sanitizer sees any byte written or read
// past the size the interface documents; filled with `fill` to tell written bytes.
class ExactBuffer {
  public:
    ExactBuffer(std::size_t n, std::uint8_t fill) : bytes_(new std::uint8_t[n ? n : 1]), n_(n) {
        for (std::size_t i = 0; i < n_; ++i)
            bytes_[i] = fill;
    }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return n_; }
    bool All(std::uint8_t fill) const {
        for (std::size_t i = 0; i < n_; ++i)
            if (bytes_[i] != fill) return false;
        return true;
    }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t n_;
};

}  // namespace qv::fuzz
