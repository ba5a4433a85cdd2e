// The core's own work on SimOs, without waiting: time per operation (Google Benchmark), heap
// allocations per operation (a replaced global allocator), and, with --ops NAME COUNT, one
// operation repeated COUNT times for instruction counting under callgrind.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "emulator_peer.h"
#include "heap_count.h"
#include "interface/interface.h"
#include "link/link.h"
#include "os/record/recording_os.h"
#include "ports/ports.h"
#include "transport/transport.h"
#include "replay_os.h"
#include "scripted_peer.h"
#include "sim_os.h"

namespace {

using qv::ReceiveMode;

bool allocationsSeen = false;

// One piece of work, set up once and then done again and again.
class Op {
  public:
    virtual ~Op() = default;
    virtual bool Setup() = 0;
    virtual bool Run() = 0;
};

// Building a 261-byte command (Lc 255 and Le) and sending its 266-byte frame.
class SendCommand : public Op {
  public:
    bool Setup() override {
        os_.AddSerial("COM1");
        lib_.rs.CurrentPortIndex = 1;
        lib_.rs.CurrentBaud = 115200;  // where every serial reader runs once opened
        if (qv::Open_Port(lib_, "COM1", 1, 1, 300) != QV_OK) return false;
        replay_.Replay();
        for (int i = 0; i < 255; ++i)
            data_[i] = static_cast<std::uint8_t>(i);
        return true;
    }
    bool Run() override {
        qv::ReaderCommand c{command_, 0};
        qv::Build_Command(lib_, 0x00, 0xEE, 0x00, 0x00, 255, data_, 0xFF, c, false);
        return qv::Send_Frame(lib_, lib_.rs.FrameAddr, lib_.rs.FrameCtrl, lib_.rs.FrameLen,
                              command_, c.Length) == QV_OK &&
               c.Length == 261;
    }

  private:
    qv::sim::SimOs os_;
    qvbench::ReplayOs replay_{os_};
    qv::Library lib_{replay_};
    std::uint8_t data_[255] = {};
    std::uint8_t command_[qv::kCommandStorage] = {};
};

// Receiving and checking a 263-byte reply (256 data bytes and the status word).
class ReceiveReply : public Op {
  public:
    explicit ReceiveReply(ReceiveMode m) : lib_(replay_, m) {}
    bool Setup() override {
        qv::sim::SerialDevice& port = os_.AddSerial("COM1");
        lib_.rs.CurrentPortIndex = 1;
        lib_.rs.CurrentBaud = 115200;  // where every serial reader runs once opened
        if (qv::Open_Port(lib_, "COM1", 1, 1, 300) != QV_OK) return false;
        std::vector<std::uint8_t> data(256);
        for (int i = 0; i < 256; ++i)
            data[i] = static_cast<std::uint8_t>(i);
        data.push_back(0x90);
        data.push_back(0x00);
        const qv::sim::Bytes frame = qv::sim::Frame(0x0F, 0x08, data);
        port.Send(os_.NowUs(), frame.data(), frame.size());
        lib_.rs.FrameAddr = 0xF0;
        replay_.Record();
        if (!Receive()) return false;
        replay_.Replay();
        return true;
    }
    bool Run() override { return Receive() && replay_.Rewind(); }

  private:
    bool Receive() {
        std::uint8_t header[3];
        qv::ReaderReply reply{storage_, 0};
        return qv::Receive_Frame(lib_, header, reply) == QV_OK && reply.Length == 258;
    }
    qv::sim::SimOs os_;
    qvbench::ReplayOs replay_{os_};
    qv::Library lib_;
    std::uint8_t storage_[qv::kReplyStorage] = {};
};

// A recording's file that takes every write as a file would (a system call each), timed by the
// real clock: what recording costs the library, less the disk.
class DevNullSink : public qv::RecordingSink {
  public:
    DevNullSink() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
    ~DevNullSink() override { ::close(fd_); }
    bool Write(const char* text, std::size_t n) override {
        return ::write(fd_, text, n) == static_cast<ssize_t>(n);
    }
    std::uint64_t NowUs() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
               static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
    }
    bool DeviceOf(const char*, char* out, std::size_t size) override {
        std::snprintf(out, size, "the emulator");
        return true;
    }
    const char* Name() const override { return "/dev/null"; }
    const char* Why() const override { return "a write to /dev/null failed"; }

  private:
    int fd_;
};

enum class Wire { Plain, Recorded };

// A whole APDU through the exports' path, to the emulated card of a protocol; with the wire
// recorded, or not.
class Apdu : public Op {
  public:
    Apdu(ReceiveMode m, int ifd, std::vector<std::uint8_t> apdu, std::int32_t responseLength,
         Wire wire = Wire::Plain)
        : peer_(),
          lib_(wire == Wire::Recorded ? static_cast<qv::Os&>(recording_) : replay_, m),
          ifd_(ifd),
          apdu_(std::move(apdu)),
          want_(responseLength) {}
    Apdu(const qv::LibrarySettings& s, int ifd, std::vector<std::uint8_t> apdu,
         std::int32_t responseLength, Wire wire = Wire::Plain)
        : peer_(),
          lib_(wire == Wire::Recorded ? static_cast<qv::Os&>(recording_) : replay_, s),
          ifd_(ifd),
          apdu_(std::move(apdu)),
          want_(responseLength) {}
    bool Setup() override {
        os_.AddSerial("COM1", &peer_);
        std::uint8_t atr[64];
        std::int32_t atrLength = 0;
        if (qv::InitCom(lib_, 1, 0) != QV_OK || qv::Set_IFD(lib_, ifd_) != QV_OK ||
            qv::ICC_Power_Up(lib_, atr, &atrLength) != QV_OK)
            return false;
        if (!Exchange()) return false;  // anything said once per card (IFS) is said
        replay_.Record();
        if (!Exchange()) return false;
        replay_.Replay();
        return true;
    }
    bool Run() override { return Exchange() && replay_.Rewind(); }

  private:
    bool Exchange() {
        std::int32_t length = 0;
        return qv::Exchange_APDU(lib_, apdu_.data(), static_cast<std::int32_t>(apdu_.size()),
                                 response_, &length) == QV_OK &&
               length == want_;
    }
    qv::sim::SimOs os_;
    qv::emu::EmulatorPeer peer_;
    qvbench::ReplayOs replay_{os_};
    DevNullSink sink_;
    qv::RecordingOs recording_{replay_, sink_, qv::Recording_Facts()};
    qv::Library lib_;
    int ifd_;
    std::vector<std::uint8_t> apdu_;
    std::int32_t want_;
    std::uint8_t response_[600] = {};
};

// Reading TA1, the protocol, WI, IFSC and BWI from a T=1 card's ATR.
class InterpretAtr : public Op {
  public:
    bool Setup() override {
        static const std::uint8_t kAtr[] = {0x3B, 0xE9, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45, 0x51,
                                            0x56, 0x2D, 0x54, 0x31, 0x20, 0x20, 0x20, 0x20, 0x5C};
        std::memcpy(lib_.rs.AtrBuffer, kAtr, sizeof kAtr);
        lib_.rs.AtrLength = sizeof kAtr;
        return true;
    }
    bool Run() override {
        qv::Interpret_ATR(lib_);
        benchmark::DoNotOptimize(lib_.rs.IFSC);
        return true;
    }

  private:
    qv::sim::SimOs os_;
    qv::Library lib_{os_};
};

std::vector<std::uint8_t> Echo_Case4(std::size_t n) {
    std::vector<std::uint8_t> a = {0x00, 0xEE, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i)
        a.push_back(static_cast<std::uint8_t>(0xA5 ^ (i * 7)));
    a.push_back(static_cast<std::uint8_t>(n));
    return a;
}

struct Named {
    const char* name;
    std::unique_ptr<Op> (*make)();
};

// T=0 case 4 ends with 61 xx (the response waits for GET RESPONSE); T=1 brings it back.
const Named kOps[] = {
    {"SendCommandFrame261", [] { return std::unique_ptr<Op>(new SendCommand); }},
    {"ReceiveReply263/interval",
     [] { return std::unique_ptr<Op>(new ReceiveReply(ReceiveMode::Interval)); }},
    {"ReceiveReply263/frame",
     [] { return std::unique_ptr<Op>(new ReceiveReply(ReceiveMode::FrameComplete)); }},
    {"T0Case4Apdu255/interval",
     [] { return std::unique_ptr<Op>(new Apdu(ReceiveMode::Interval, 0, Echo_Case4(255), 2)); }},
    {"T0Case4Apdu255/frame",
     [] {
         return std::unique_ptr<Op>(new Apdu(ReceiveMode::FrameComplete, 0, Echo_Case4(255), 2));
     }},
    {"T1Apdu255EachWay/interval",
     [] { return std::unique_ptr<Op>(new Apdu(ReceiveMode::Interval, 1, Echo_Case4(255), 257)); }},
    {"T1Apdu255EachWay/frame",
     [] {
         return std::unique_ptr<Op>(
             new Apdu(ReceiveMode::FrameComplete, 1, Echo_Case4(255), 257));
     }},
    // As the driver and qvcard: IFSD 254, no resynchronisation of its own.
    {"T1Apdu255EachWay/driver",
     [] {
         return std::unique_ptr<Op>(new Apdu(qv::kDriverSettings, 1, Echo_Case4(255), 257));
     }},
    // The same APDUs with the wire recorded: the difference is what recording costs.
    {"T0Case2Apdu16/frame",
     [] {
         return std::unique_ptr<Op>(
             new Apdu(ReceiveMode::FrameComplete, 0, {0x00, 0xEE, 0x00, 0x00, 0x10}, 18));
     }},
    {"T0Case2Apdu16Recorded/frame",
     [] {
         return std::unique_ptr<Op>(new Apdu(ReceiveMode::FrameComplete, 0,
                                             {0x00, 0xEE, 0x00, 0x00, 0x10}, 18, Wire::Recorded));
     }},
    {"T0Case4Apdu255Recorded/frame",
     [] {
         return std::unique_ptr<Op>(
             new Apdu(ReceiveMode::FrameComplete, 0, Echo_Case4(255), 2, Wire::Recorded));
     }},
    {"T1Apdu255EachWayRecorded/frame",
     [] {
         return std::unique_ptr<Op>(
             new Apdu(ReceiveMode::FrameComplete, 1, Echo_Case4(255), 257, Wire::Recorded));
     }},
    {"InterpretAtr", [] { return std::unique_ptr<Op>(new InterpretAtr); }},
};

void Measure(benchmark::State& state, const Named* n) {
    std::unique_ptr<Op> op = n->make();
    if (!op->Setup()) {
        state.SkipWithError("the set-up failed");
        return;
    }
    const std::uint64_t before = qvbench::Heap_Allocations();
    bool ok = true;
    for (auto _ : state)
        ok = op->Run() && ok;
    const double allocs = double(qvbench::Heap_Allocations() - before) / state.iterations();
    state.counters["allocs/op"] = allocs;
    if (allocs > 0) allocationsSeen = true;
    if (!ok) state.SkipWithError("the operation failed");
}

// Under callgrind: the work alone, COUNT times.
extern "C" __attribute__((noinline)) int qvbench_run_ops(Op* op, long count) {
    int failures = 0;
    for (long i = 0; i < count; ++i)
        failures += op->Run() ? 0 : 1;
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--ops") == 0) {
        for (const Named& n : kOps) {
            if (n.name != std::string(argv[2])) continue;
            std::unique_ptr<Op> op = n.make();
            if (!op->Setup()) return 1;
            return qvbench_run_ops(op.get(), std::atol(argv[3])) == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "qvbench-core: no operation %s\n", argv[2]);
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--list-ops") == 0) {
        for (const Named& n : kOps)
            std::printf("%s\n", n.name);
        return 0;
    }
    for (const Named& n : kOps)
        benchmark::RegisterBenchmark(n.name, Measure, &n);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (allocationsSeen) std::fprintf(stderr, "qvbench-core: the core allocated on the heap\n");
    return allocationsSeen ? 1 : 0;
}
