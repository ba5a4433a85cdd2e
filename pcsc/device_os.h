// The native Os as one reader sees it: a reader named by its device file opens that file for
// its port, and no other device.
#pragma once

#include <string>

#include "device_name.h"
#include "os/forwarding_os.h"
#include "os/posix/posix_os.h"

namespace qv::pcsc {

class DeviceOs : public ForwardingOs {
  public:
    DeviceOs(PosixOs& native, const ReaderAddress& address);

    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creation, std::uint32_t flagsAndAttributes) override;
    // The rate a reader named by its device was left at is kept under that device's own key,
    // not under the port name it opens as (COM1), which other readers and processes use too.
    std::uint32_t GetPrivateProfileIntA(const char* section, const char* key,
                                        std::int32_t defaultValue, const char* path) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* path) override;

    // The device the last open resolved the port to ("" before any, or for a name that leads
    // to none), and why it did not open (errno; 0 when it did).
    const std::string& Last_Device() const { return lastDevice_; }
    int Last_Open_Error() const { return lastOpenError_; }

  private:
    const char* Settings_Key(const char* key) const;

    PosixOs& native_;
    bool byDevice_;
    std::string portDevice_;  // the name the library opens the port by
    std::string portName_;    // the port name the speed settings are asked for by
    std::string settingsKey_;  // the key they are kept under instead
    posix::DevicePath device_;
    std::string lastDevice_;
    int lastOpenError_ = 0;
};

}  // namespace qv::pcsc
