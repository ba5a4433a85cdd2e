// InitCom on any port number with every reply of the reader and any stored rate (any settings
// file at all): the handshake, the two baud moves and the settings write.
#include "fuzz_bench.h"
#include "os/posix/profile_text.h"
#include "ports/ports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    using namespace qv::fuzz;
    FuzzInput in(data, size);
    const std::int32_t port = static_cast<std::int32_t>(in.Byte() % 12) - 2;
    // Whether there is a settings file, whether it can be written, whether the device opens;
    // how serial replies are received.
    const std::uint8_t setup = in.Byte();
    const bool hasFile = setup & 1;
    const bool writesRefused = setup & 2;
    const bool openFails = setup & 4;
    const std::string file = in.Text(in.U16() % 512);
    const bounds::Line line = port >= 5 ? bounds::Line::Usb : bounds::Line::Serial;

    sim::SimOs os;
    HostileReader reader(in);
    // Every port has a device behind it; only the one opened hears anything.
    sim::SerialDevice* serial[4] = {};
    for (int i = 0; i < 4; ++i)
        serial[i] = &os.AddSerial(kPortDirectory[i].DevicePath, &reader);
    sim::UsbDevice& usb = os.AddUsb(kPortDirectory[kUsb1Slot - 1].DevicePath, &reader);
    const int slot = port >= 5 ? kUsb1Slot : port <= 1 ? 1 : port;
    reader.Wire(port >= 0 && port < 5 ? serial[slot - 1] : nullptr, port >= 5 ? &usb : nullptr);
    if (hasFile) os.SetSettingsText(file);
    os.failProfileWrites = writesRefused;
    if (port >= 5) {
        usb.failOpen = openFails;
    } else if (port >= 0) {
        serial[slot - 1]->failOpen = openFails;
    }
    const std::uint32_t usbOpenTimeout = usb.readTimeoutMs;
    Library lib{os, ReceiveModeFrom(setup)};

    // An open, then an open of the same or another port (one already open is only made
    // current again), then the close of the current one.
    const char* name = line == bounds::Line::Serial ? "InitCom_serial" : "InitCom_USB";
    std::uint64_t start = os.NowUs();
    const ResultCode r = InitCom(lib, port, 0);
    CheckResult(r, "InitCom");
    CheckTime(name, (os.NowUs() - start) / 1000, bounds::InitComMs(line, usbOpenTimeout));

    if (port < 0) {
        Check(r == QV_BAD_ARGUMENT && reader.framesHeard == 0, "no port below 0");
        return 0;
    }
    const std::string after = os.SettingsText();
    Check(OtherLinesKept(hasFile ? file : std::string(), after),
          "the settings write keeps every other line");
    if (openFails) Check(r == QV_OPEN_FAILED, "a device that cannot be opened");
    if (line == bounds::Line::Serial && r == QV_OK && !writesRefused) {
        const char* key = kPortDirectory[slot - 1].PortName;
        Check(posix::ProfileIntFromText(after, kSpeedSection, key, 0) == 115200,
              "an open serial reader's rate is stored as 115200");
    }
    if (r == QV_OK) Check(lib.rs.PortOpen == 1, "an open reader is open");

    const std::int32_t again = (in.Byte() & 1) ? port : 5 - port % 6;
    const bounds::Line againLine = again >= 5 ? bounds::Line::Usb : bounds::Line::Serial;
    start = os.NowUs();
    CheckResult(InitCom(lib, again, 0), "InitCom");
    CheckTime(againLine == bounds::Line::Serial ? "InitCom_serial" : "InitCom_USB",
              (os.NowUs() - start) / 1000, bounds::InitComMs(againLine, usb.readTimeoutMs));
    CheckResult(CloseCom(lib), "CloseCom");
    Check(lib.rs.PortOpen == 0, "closed");
    return 0;
}
