// `qvcard list`: every port, its device, and whether a reader answers there; then the PC/SC
// readers.
#include <cstdio>

#include "commands.h"
#include "platform.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"
#include "reader_backend.h"
#include "reader_profile.h"
#include "state/port_directory.h"
#include "wire_text.h"

namespace qvcard {

namespace {

// How many USB entries are listed after the serial ports: with kUsbPort at 5 the loop below covers
// entries 1 to 8.
constexpr int kUsbDevices = 4;

// Opens the port, words the outcome and, when the open succeeded, closes it again before the next
// port is tried. Each call has a Library of its own, so no state is carried from port to port.
std::string Probe(qv::Os& os, int port, const PortDevice& device) {
    qv::Library lib(os, Settings_For(""));
    const std::int32_t r = qv::InitCom(lib, port, 0);
    if (r == QV_OK) {
        std::string found = "a reader answers";
        if (!device.usb) {
            // Left where a fresh reader starts, as every run of qvcard leaves it.
            found += " (" + std::to_string(lib.rs.CurrentBaud) + " baud";
            // Must come before CloseCom, while the line is open. CurrentBaud is read before and
            // after it, so the text shows both rates.
            qv::Return_To_Opening_Rate(lib);
            found += ", left at " + std::to_string(lib.rs.CurrentBaud) + ")";
        }
        qv::CloseCom(lib);
        return found;
    }
    // A problem found with the device itself explains more than the library's result, which is
    // used when there is none.
    const std::string problem = Device_Problem_After(r, device);
    return problem.empty() ? "no reader: " + Result(r) : problem;
}

}  // namespace

int Command_List(const Options&, qv::Os& os) {
    std::printf("%-6s %-16s %-28s %s\n", "PORT", "NAME", "DEVICE", "STATE");
    for (int entry = 1; entry < kUsbPort + kUsbDevices; ++entry) {
        // Ports count from 1 and the directory from 0, so port 1 is element 0.
        const qv::PortDirectoryEntry& e = qv::kPortDirectory[entry - 1];
        const PortDevice device = Find_Device(e);
        // InitCom reaches the USB devices only through port 5, the first of them.
        const bool reachable = entry <= kUsbPort;
        const std::string port = reachable ? std::to_string(entry) : "-";
        const std::string name = entry >= kUsbPort
                                     ? "USB reader " + std::to_string(entry - kUsbPort)
                                     : std::string(e.PortName);
        std::string state;
        // The order matters: an empty path is told apart before the device is looked for, and only
        // a device that exists and is reachable gets opened by Probe.
        if (device.path.empty()) {
            state = "no device: " + device.setting + " is set but empty";
        } else if (!Device_Exists(device)) {
            state = "no device";
        } else if (!reachable) {
            state = "the library opens only the first USB reader (port 5)";
        } else {
            state = Probe(os, entry, device);
        }
        std::printf("%-6s %-16s %-28s %s\n", port.c_str(), name.c_str(),
                    device.path.empty() ? "-" : device.path.c_str(), state.c_str());
    }
    std::printf("\n%s", Pcsc_Reader_List().c_str());
    return 0;
}

}  // namespace qvcard
