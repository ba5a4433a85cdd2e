#include "device_os.h"

#include <cstring>

#include "state/port_directory.h"

namespace qv::pcsc {

DeviceOs::DeviceOs(PosixOs& native, const ReaderAddress& address)
    : ForwardingOs(native), native_(native), byDevice_(address.ByDevice), device_(address.Device) {
    for (const PortDirectoryEntry& e : kPortDirectory)
        if (address.PortName == e.PortName) portDevice_ = e.DevicePath;
    if (byDevice_ && device_.Kind == posix::DeviceKind::Serial) {
        portName_ = address.PortName;
        // A key is one line's text before its '=': keep the path readable, nothing else.
        settingsKey_ = "device:" + device_.Path;
        for (char& c : settingsKey_)
            if (c == '=' || c == ';' || c == '[' || c == ']' || c < 0x21 || c > 0x7E) c = '_';
    }
}

const char* DeviceOs::Settings_Key(const char* key) const {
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

Handle DeviceOs::CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                             std::uint32_t creation, std::uint32_t flagsAndAttributes) {
    if (!byDevice_)
        return native_.CreateFileA(path, access, shareMode, creation, flagsAndAttributes);
    if (path == nullptr || portDevice_ != path) return kInvalidHandle;
    return native_.OpenDevice(device_);
}

}  // namespace qv::pcsc
