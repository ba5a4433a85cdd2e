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

  private:
    PosixOs& native_;
    bool byDevice_;
    std::string portDevice_;  // the name the library opens the port by
    posix::DevicePath device_;
};

}  // namespace qv::pcsc
