// The Windows device names the library opens, and the Linux devices that stand in for them.
#pragma once

#include <string>

namespace qv::posix {

enum class DeviceKind { Serial, Usb };

struct DevicePath {
    DeviceKind Kind = DeviceKind::Serial;
    std::string Path;               // empty when the setting is set but empty: no device
    const char* Setting = nullptr;  // the environment variable that moves it
};

// COM1..COM4 lead to a tty, the USB reader names to a packet socket; each can be moved by its
// QVREADER_* environment variable (set but empty, it leads to no device). False for any other
// name.
bool ResolveDeviceName(const char* name, DevicePath* out);

}  // namespace qv::posix
