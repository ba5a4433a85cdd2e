// An Os that hands every call to another: the base of an Os that changes or watches only a
// few calls (the wire trace, a device a host names itself).
#pragma once

#include "os/os.h"

namespace qv {

// Passes each call of the Os interface to inner_ with its arguments unchanged and returns what
// inner_ returned, so handles, out-parameters and failures are those of the wrapped Os. A derived
// class overrides the calls it cares about and reaches the wrapped Os through inner_; the rest
// keep working untouched. Wrappers can be stacked, since the wrapped object may itself be a
// ForwardingOs. A pure virtual call added to Os needs a forwarder here too, or this class and each
// derived class that lacks one become abstract.
class ForwardingOs : public Os {
  public:
    // Keeps a reference and takes no ownership: the wrapped Os must outlive this object and can't
    // be swapped later.
    explicit ForwardingOs(Os& inner) : inner_(inner) {}

    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creation, std::uint32_t flagsAndAttributes) override {
        return inner_.CreateFileA(path, access, shareMode, creation, flagsAndAttributes);
    }
    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        return inner_.SetupComm(h, inQueue, outQueue);
    }
    bool GetCommState(Handle h, LineSettings* settings) override {
        return inner_.GetCommState(h, settings);
    }
    bool SetCommState(Handle h, const LineSettings& settings) override {
        return inner_.SetCommState(h, settings);
    }
    bool GetCommTimeouts(Handle h, CommTimeouts* timeouts) override {
        return inner_.GetCommTimeouts(h, timeouts);
    }
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override {
        return inner_.SetCommTimeouts(h, timeouts);
    }
    bool PurgeComm(Handle h, std::uint32_t flags) override { return inner_.PurgeComm(h, flags); }
    bool ClearCommError(Handle h, std::uint32_t* errors) override {
        return inner_.ClearCommError(h, errors);
    }
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        return inner_.ReadFile(h, buffer, count, read);
    }
    bool WriteFile(Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override {
        return inner_.WriteFile(h, buffer, count, written);
    }
    bool CloseHandle(Handle h) override { return inner_.CloseHandle(h); }
    bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* returned) override {
        return inner_.DeviceIoControl(h, code, in, inSize, out, outSize, returned);
    }
    std::uint32_t GetPrivateProfileIntA(const char* section, const char* key,
                                        std::int32_t defaultValue, const char* path) override {
        return inner_.GetPrivateProfileIntA(section, key, defaultValue, path);
    }
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* path) override {
        return inner_.WritePrivateProfileStringA(section, key, value, path);
    }
    std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override {
        return inner_.GetWindowsDirectoryA(buffer, size);
    }
    std::uint32_t ClockMs() override { return inner_.ClockMs(); }
    void Sleep(std::uint32_t milliseconds) override { inner_.Sleep(milliseconds); }

  protected:
    // Open to derived classes so that an override can work before or after the real call. An
    // override that calls itself instead of inner_ would recurse without end.
    Os& inner_;
};

}  // namespace qv
