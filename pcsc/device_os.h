// The native Os as one reader sees it: a reader named by its device file opens that file for
// its port, and no other device.
#pragma once

#include <string>

#include "device_name.h"
#include "os/posix/posix_os.h"

namespace qv::pcsc {

class DeviceOs : public Os {
  public:
    DeviceOs(PosixOs& native, const ReaderAddress& address);

    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creation, std::uint32_t flagsAndAttributes) override;
    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        return native_.SetupComm(h, inQueue, outQueue);
    }
    bool GetCommState(Handle h, LineSettings* settings) override {
        return native_.GetCommState(h, settings);
    }
    bool SetCommState(Handle h, const LineSettings& settings) override {
        return native_.SetCommState(h, settings);
    }
    bool GetCommTimeouts(Handle h, CommTimeouts* timeouts) override {
        return native_.GetCommTimeouts(h, timeouts);
    }
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override {
        return native_.SetCommTimeouts(h, timeouts);
    }
    bool PurgeComm(Handle h, std::uint32_t flags) override { return native_.PurgeComm(h, flags); }
    bool ClearCommError(Handle h, std::uint32_t* errors) override {
        return native_.ClearCommError(h, errors);
    }
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        return native_.ReadFile(h, buffer, count, read);
    }
    bool WriteFile(Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override {
        return native_.WriteFile(h, buffer, count, written);
    }
    bool CloseHandle(Handle h) override { return native_.CloseHandle(h); }
    bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* returned) override {
        return native_.DeviceIoControl(h, code, in, inSize, out, outSize, returned);
    }
    std::uint32_t GetPrivateProfileIntA(const char* section, const char* key,
                                        std::int32_t defaultValue, const char* path) override {
        return native_.GetPrivateProfileIntA(section, key, defaultValue, path);
    }
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* path) override {
        return native_.WritePrivateProfileStringA(section, key, value, path);
    }
    std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override {
        return native_.GetWindowsDirectoryA(buffer, size);
    }
    std::uint32_t ClockMs() override { return native_.ClockMs(); }

  private:
    PosixOs& native_;
    bool byDevice_;
    std::string portDevice_;  // the name the library opens the port by
    posix::DevicePath device_;
};

}  // namespace qv::pcsc
