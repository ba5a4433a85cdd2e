#include "device_os.h"

#include <cstring>

#include "state/port_directory.h"

namespace qv::pcsc {

DeviceOs::DeviceOs(PosixOs& native, const ReaderAddress& address)
    : ForwardingOs(native), native_(native), byDevice_(address.ByDevice), device_(address.Device) {
    for (const PortDirectoryEntry& e : kPortDirectory)
        if (address.PortName == e.PortName) portDevice_ = e.DevicePath;
}

Handle DeviceOs::CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                             std::uint32_t creation, std::uint32_t flagsAndAttributes) {
    if (!byDevice_)
        return native_.CreateFileA(path, access, shareMode, creation, flagsAndAttributes);
    if (path == nullptr || portDevice_ != path) return kInvalidHandle;
    return native_.OpenDevice(device_);
}

}  // namespace qv::pcsc
