#include "os/posix/device_names.h"

#include <cstdlib>
#include <cstring>

namespace qv::posix {

namespace {

struct NameEntry {
    const char* Name;
    const char* Variable;
    const char* Default;
    DeviceKind Kind;
};

constexpr NameEntry kNames[] = {
    {"COM1", "QVREADER_COM1", "/dev/ttyS0", DeviceKind::Serial},
    {"COM2", "QVREADER_COM2", "/dev/ttyS1", DeviceKind::Serial},
    {"COM3", "QVREADER_COM3", "/dev/ttyS2", DeviceKind::Serial},
    {"COM4", "QVREADER_COM4", "/dev/ttyS3", DeviceKind::Serial},
    {"\\\\.\\QvUsbReader-0", "QVREADER_USB0", "/run/qvreader/usb0", DeviceKind::Usb},
    {"\\\\.\\QvUsbReader-1", "QVREADER_USB1", "/run/qvreader/usb1", DeviceKind::Usb},
    {"\\\\.\\QvUsbReader-2", "QVREADER_USB2", "/run/qvreader/usb2", DeviceKind::Usb},
    {"\\\\.\\QvUsbReader-3", "QVREADER_USB3", "/run/qvreader/usb3", DeviceKind::Usb},
};

}  // namespace

bool ResolveDeviceName(const char* name, DevicePath* out) {
    if (name == nullptr) return false;
    for (const NameEntry& entry : kNames) {
        if (std::strcmp(name, entry.Name) != 0) continue;
        const char* setting = std::getenv(entry.Variable);
        out->Kind = entry.Kind;
        out->Setting = entry.Variable;
        // Set but empty is a mistake of the user's (an unset shell variable, say): it names no
        // device, and never the default port, which may hold something else.
        out->Path = setting != nullptr ? setting : entry.Default;
        return true;
    }
    return false;
}

}  // namespace qv::posix
