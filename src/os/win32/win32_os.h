// The Os seam on Windows: each call is the Win32 call of the same name.
#pragma once

#include "os/os.h"

namespace qv {

class Win32Os : public Os {
  public:
    Win32Os();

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

    // Whole milliseconds of the performance counter: the tick count moves in steps of 10 to
    // 16 ms, too coarse for the frame-complete receive's 40 ms gap and 5 ms slices.
    std::uint32_t ClockMs() override;
    void Sleep(std::uint32_t milliseconds) override;

  private:
    std::int64_t counterPerSecond_;  // 0 where the machine has no performance counter
};

}  // namespace qv
