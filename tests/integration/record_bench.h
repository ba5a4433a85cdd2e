// The library on a SimOs with its wire recorded into memory, on the reader emulator or on a
// recording played back; what an application's session said, call by call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "os/record/recording_os.h"
#include "reader_bench.h"
#include "recording.h"
#include "replay.h"
#include "replay_peer.h"

namespace qv::integration {

// A recording kept in memory, timed by the SimOs's virtual clock; it can be made to fail.
class TextSink : public RecordingSink {
  public:
    explicit TextSink(sim::SimOs& os) : os_(os) {}
    bool Write(const char* text, std::size_t n) override {
        ++writes;
        if (fail) return false;
        this->text.append(text, n);
        return true;
    }
    std::uint64_t NowUs() override { return os_.NowUs(); }
    bool DeviceOf(const char* portName, char* out, std::size_t size) override {
        std::snprintf(out, size, "simulated %s", portName);
        return true;
    }
    const char* Name() const override { return "the test's recording"; }
    const char* Why() const override { return "the disk is full"; }

    std::string text;
    bool fail = false;
    int writes = 0;

  private:
    sim::SimOs& os_;
};

// The library on one SimOs port, and each call's result and output as a line of text.
struct Host {
    sim::SimOs& os;
    Library& lib;
    sim::SerialDevice* serial;
    sim::UsbDevice* usb;
    // The emulator while the session is recorded, to ask faults of; nullptr in a replay, where
    // the recording holds them.
    emu::Firmware* firmware;
    std::string said;

    void Say(const std::string& call, ResultCode r, const Bytes& out = {}) {
        said += call + " -> " + std::to_string(r);
        if (!out.empty()) said += " " + emu::ToHex(out);
        said += "\n";
    }
    void Open(std::int32_t port) { Say("InitCom", InitCom(lib, port, 0)); }
    void PowerUp(std::int32_t ifd) {
        Say("Set_IFD", Set_IFD(lib, ifd));
        std::uint8_t buf[512] = {};
        std::int32_t n = 0;
        const ResultCode r = ICC_Power_Up(lib, buf, &n);
        Say("ICC_Power_Up", r, Bytes(buf, buf + (n > 0 && n <= 512 ? n : 0)));
    }
    void Apdu(const Bytes& command) {
        std::uint8_t buf[kApduResponseStorage] = {};
        std::int32_t n = -1;
        const ResultCode r =
            Exchange_APDU(lib, command.data(), static_cast<std::int32_t>(command.size()), buf, &n);
        Say("Exchange_APDU " + emu::ToHex(command), r,
            Bytes(buf, buf + (n > 0 && n <= kApduResponseStorage ? n : 0)));
    }
    void Present() {
        std::uint8_t present = 0xAA;
        const ResultCode r = Check_Card_Insert(lib, &present);
        Say("Check_Card_Insert", r, {present});
    }
    void Down() { Say("ICC_Power_Down", ICC_Power_Down(lib)); }
    void Close() { Say("CloseCom", CloseCom(lib)); }

    // Every frame the host wrote, in order: on USB put together from its packets.
    std::vector<Bytes> Frames() const {
        std::vector<Bytes> frames;
        if (serial)
            for (const auto& w : serial->writes) frames.push_back(w.bytes);
        if (usb)
            for (const auto& w : usb->framesWritten) frames.push_back(w.bytes);
        return frames;
    }
};

using Session = std::function<void(Host&)>;

// What one run of a session gave.
struct SessionRun {
    std::string said;
    std::vector<Bytes> frames;
    std::string recording;  // when it was recorded
    emu::Replay::State state = emu::Replay::State::Playing;
    std::string summary;  // when it was a replay
};

inline std::int32_t PortOf(Wire w) {
    return w == Wire::Serial ? kSerialPort : kUsbPort;
}

// How the session against the emulator is recorded: not at all, into memory, or into a
// recording whose every write fails.
enum class Recorded { No, Yes, Failing };

// The session against the emulator, its wire recorded.
inline SessionRun Record(Wire wire, emu::FirmwareConfig config, const std::string& settings,
                         const Session& session, Recorded how = Recorded::Yes) {
    sim::SimOs os;
    os.SetSettingsText(settings);
    emu::EmulatorPeer peer(std::move(config));
    sim::SerialDevice* serial = nullptr;
    sim::UsbDevice* usb = nullptr;
    if (wire == Wire::Serial)
        serial = &os.AddSerial("COM1", &peer);
    else
        usb = &os.AddUsb("\\\\.\\QvUsbReader-0", &peer);
    TextSink sink(os);
    RecordingFacts facts;
    facts.Version = "test";
    facts.SettingsFile = kSpeedFileName;
    facts.SettingsSection = kSpeedSection;
    sink.fail = how == Recorded::Failing;
    SessionRun run;
    {
        RecordingOs recording(os, sink, facts);
        Library lib(how == Recorded::No ? static_cast<Os&>(os) : recording,
                    test::SuiteReceiveMode());
        Host host{os, lib, serial, usb, &peer.firmware(), ""};
        session(host);
        run.said = host.said;
        run.frames = host.Frames();
    }
    run.recording = sink.text;
    return run;
}

// The session against a recording's reader side.
inline SessionRun Replay(Wire wire, const std::string& recording, emu::ReplayOptions options,
                  const std::string& settings, const Session& session) {
    emu::Recording parsed;
    std::string error;
    EXPECT_TRUE(emu::ParseRecording(recording, &parsed, &error)) << error;
    emu::Replay replay(std::move(parsed), options);
    sim::SimOs os;
    os.SetSettingsText(settings);
    sim::SerialDevice* serial = nullptr;
    sim::UsbDevice* usb = nullptr;
    if (wire == Wire::Serial)
        serial = &os.AddSerial("COM1");
    else
        usb = &os.AddUsb("\\\\.\\QvUsbReader-0");
    emu::ReplayPeer peer(replay, serial, usb);
    if (serial) serial->Attach(&peer);
    if (usb) usb->Attach(&peer);
    Library lib(os, test::SuiteReceiveMode());
    Host host{os, lib, serial, usb, nullptr, ""};
    session(host);
    SessionRun run;
    run.said = host.said;
    run.frames = host.Frames();
    run.state = replay.state();
    run.summary = replay.Summary();
    return run;
}

}  // namespace qv::integration
