// On Linux each port name stands for a device that an environment variable can move.
#include <cstdio>
#include <string>

#include "os/posix/device_names.h"
#include "platform.h"

namespace qvcard {

void Explain_Device(const qv::PortDirectoryEntry& entry, int slot) {
    qv::posix::DevicePath device;
    if (!qv::posix::ResolveDeviceName(entry.DevicePath, &device)) return;
    const std::string setting = slot >= 5 ? "QVREADER_USB0" : "QVREADER_COM" + std::to_string(slot);
    std::fprintf(stderr, "qvcard: %s is the device %s (set %s to change it)\n", entry.PortName,
                 device.Path.c_str(), setting.c_str());
}

const char* Devices_Help() {
    return "Devices: COM1-COM4 are QVREADER_COM1-QVREADER_COM4 (default /dev/ttyS0-3), the USB\n"
           "reader QVREADER_USB0 (default /run/qvreader/usb0). Exit status: 0 success, 1 failure,\n"
           "2 bad usage.\n";
}

}  // namespace qvcard
