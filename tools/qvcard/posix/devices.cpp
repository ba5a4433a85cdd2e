// On Linux each port name stands for a device that an environment variable (or --device) can
// move.
#include <sys/stat.h>

#include <cstdlib>

#include "os/posix/device_names.h"
#include "platform.h"

namespace qvcard {

// An entry that cannot be resolved gives a PortDevice with an empty path, which Device_Exists
// reports as absent.
PortDevice Find_Device(const qv::PortDirectoryEntry& entry) {
    PortDevice d;
    qv::posix::DevicePath device;
    if (!qv::posix::ResolveDeviceName(entry.DevicePath, &device)) return d;
    d.path = device.Path;
    d.setting = device.Setting;
    // A variable set to the empty string counts as given.
    d.settingGiven = std::getenv(device.Setting) != nullptr;
    d.usb = device.Kind == qv::posix::DeviceKind::Usb;
    return d;
}

bool Use_Device(const qv::PortDirectoryEntry& entry, const std::string& path, std::string*) {
    const PortDevice d = Find_Device(entry);
    // Replaces an existing value, and changes the environment of the whole process, so later
    // lookups see it too.
    if (!d.setting.empty()) ::setenv(d.setting.c_str(), path.c_str(), 1);
    return true;
}

// lstat does not follow links, so a dangling symbolic link still exists here; Device_Problem
// explains that case.
bool Device_Exists(const PortDevice& device) {
    struct stat st {};
    return !device.path.empty() && ::lstat(device.path.c_str(), &st) == 0;
}

const char* Devices_Help() {
    return "Devices: COM1-COM4 are QVREADER_COM1-QVREADER_COM4 (default /dev/ttyS0-3), the USB\n"
           "reader QVREADER_USB0 (default /run/qvreader/usb0); --device overrides them.\n";
}

}  // namespace qvcard
