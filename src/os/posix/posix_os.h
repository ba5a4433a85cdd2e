// The Os seam on Linux: tty devices stand in for COM ports, packet sockets for the USB
// reader's driver, a machine-wide directory (or, where that cannot be written, one of the
// user's) for the Windows directory.
#pragma once

#include <string>

#include "os/os.h"
#include "os/posix/device_names.h"
#include "os/posix/handle_table.h"

namespace qv {

class PosixOs : public Os {
  public:
    // The machine-wide settings directory that installing makes.
    PosixOs();
    // Another machine-wide directory, for tests that must not touch the machine's own.
    explicit PosixOs(std::string machineSettingsDir);

    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creation, std::uint32_t flagsAndAttributes) override;
    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool GetCommState(Handle h, LineSettings* settings) override;
    bool SetCommState(Handle h, const LineSettings& settings) override;
    bool GetCommTimeouts(Handle h, CommTimeouts* timeouts) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool PurgeComm(Handle h, std::uint32_t flags) override;
    bool ClearCommError(Handle h, std::uint32_t* errors) override;
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(Handle h) override;
    bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* returned) override;

    std::uint32_t GetPrivateProfileIntA(const char* section, const char* key,
                                        std::int32_t defaultValue, const char* path) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* path) override;
    std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override;

    std::uint32_t ClockMs() override;
    void Sleep(std::uint32_t milliseconds) override;

    // Opens a device the caller has already resolved: what CreateFileA does after it has
    // turned a port name into a device. For a host that names its devices itself.
    Handle OpenDevice(const posix::DevicePath& device);

  private:
    posix::HandleTable handles_;
    std::string machineSettingsDir_;
};

// The process-wide Os as the PosixOs it is, for a host that opens devices it names itself
// (NativeOs gives the same object).
PosixOs& NativePosixOs();

}  // namespace qv
