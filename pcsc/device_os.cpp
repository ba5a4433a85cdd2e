/*
 * Passes one reader's calls on to the native Os, changing file opens and settings keys on the way.
 * The constructor works out from the ReaderAddress which device name to accept and which key to
 * substitute; later calls only read these. An open whose name resolves also records its device and
 * errno for the log.
 */
#include "device_os.h"

#include <cerrno>
#include <cstring>

#include "state/port_directory.h"

namespace qv::pcsc {

DeviceOs::DeviceOs(PosixOs& native, const ReaderAddress& address)
    : ForwardingOs(native), native_(native), byDevice_(address.ByDevice), device_(address.Device) {
    for (const PortDirectoryEntry& e : kPortDirectory)
        if (address.PortName == e.PortName) portDevice_ = e.DevicePath;
    // Otherwise settingsKey_ stays empty, which makes Settings_Key hand every key through
    // unchanged.
    if (byDevice_ && device_.Kind == posix::DeviceKind::Serial) {
        portName_ = address.PortName;
        // A key is one line's text before its '=': keep the path readable, nothing else.
        settingsKey_ = "device:" + device_.Path;
        // Bytes past ASCII are replaced whether char is signed or not: they compare either below
        // 0x21 or above 0x7E.
        for (char& c : settingsKey_)
            if (c == '=' || c == ';' || c == '[' || c == ']' || c < 0x21 || c > 0x7E) c = '_';
    }
}

const char* DeviceOs::Settings_Key(const char* key) const {
    // The pointer may lead into settingsKey_, so it is good only while this object lives.
    return !settingsKey_.empty() && key && portName_ == key ? settingsKey_.c_str() : key;
}

std::uint32_t DeviceOs::GetPrivateProfileIntA(const char* section, const char* key,
                                              std::int32_t defaultValue, const char* path) {
    return native_.GetPrivateProfileIntA(section, Settings_Key(key), defaultValue, path);
}

bool DeviceOs::WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                          const char* path) {
    return native_.WritePrivateProfileStringA(section, Settings_Key(key), value, path);
}

Handle DeviceOs::CreateFileA(const char* path, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t) {
    // Resolved here as the native Os would, so that the log can name the device.
    posix::DevicePath device;
    if (byDevice_) {
        if (path == nullptr || portDevice_ != path) return kInvalidHandle;
        device = device_;
    } else if (!posix::ResolveDeviceName(path, &device)) {
        return kInvalidHandle;
    }
    lastDevice_ = !device.Path.empty() || !device.Setting
                      ? device.Path
                      : std::string(device.Setting) + " is set but empty: no device";
    // Cleared first so that a failure which sets no errno is reported as 0, not as an older call's
    // error.
    errno = 0;
    const Handle h = native_.OpenDevice(device);
    lastOpenError_ = h == kInvalidHandle ? errno : 0;
    return h;
}

}  // namespace qv::pcsc
