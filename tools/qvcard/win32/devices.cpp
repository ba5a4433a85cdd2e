// On Windows the port names are the system's own devices.
#include <string>

#include "platform.h"

namespace qvcard {

PortDevice Find_Device(const qv::PortDirectoryEntry& entry) {
    PortDevice d;
    d.path = entry.DevicePath;
    d.usb = d.path.rfind("\\\\.\\QvUsbReader", 0) == 0;
    return d;
}

bool Use_Device(const qv::PortDirectoryEntry&, const std::string&, std::string* error) {
    *error = "--device is for Linux; on Windows the ports are the system's COM1-COM4 and the "
             "USB reader's driver: choose one with --port";
    return false;
}

bool Device_Exists(const PortDevice&) {
    return true;  // only opening it tells
}

std::string Device_Problem(const std::string&, bool) {
    return "";
}

const char* Devices_Help() {
    return "Devices: COM1-COM4 are the Windows ports of those names, the USB reader the device\n"
           "\\\\.\\QvUsbReader-0 of its driver.\n";
}

}  // namespace qvcard
