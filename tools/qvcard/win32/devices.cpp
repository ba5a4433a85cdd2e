// On Windows the port names are the system's own devices.
#include <cstdio>

#include "platform.h"

namespace qvcard {

void Explain_Device(const qv::PortDirectoryEntry& entry, int slot) {
    std::fprintf(stderr, "qvcard: %s is the device %s%s\n", entry.PortName, entry.DevicePath,
                 slot >= 5 ? " (the USB reader's driver)" : "");
}

const char* Devices_Help() {
    return "Devices: COM1-COM4 are the Windows ports of those names, the USB reader the device\n"
           "\\\\.\\QvUsbReader-0 of its driver. Exit status: 0 success, 1 failure, 2 bad usage.\n";
}

}  // namespace qvcard
