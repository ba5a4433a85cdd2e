// An Os that passes every call through and shows each frame that crosses the wire: direction,
// time stamp, the decoded header and, for a T=1 card, the block.
#pragma once

#include <cstdio>

#include "hex.h"
#include "os/os.h"

namespace qvcard {

using qv::sim::Bytes;

class TraceOs : public qv::Os {
  public:
    TraceOs(qv::Os& inner, std::FILE* out) : inner_(inner), out_(out) {}

    void Enable(bool on) { enabled_ = on; }
    // Card frames are T=1 blocks while the card in use speaks T=1.
    void SetT1(bool t1) { t1_ = t1; }
    // USB devices carry frames in packets.
    void SetUsb(bool usb) { usb_ = usb; }

    qv::Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                           std::uint32_t creation, std::uint32_t flags) override {
        return inner_.CreateFileA(path, access, shareMode, creation, flags);
    }
    bool SetupComm(qv::Handle h, std::uint32_t in, std::uint32_t out) override {
        return inner_.SetupComm(h, in, out);
    }
    bool GetCommState(qv::Handle h, qv::LineSettings* s) override {
        return inner_.GetCommState(h, s);
    }
    bool SetCommState(qv::Handle h, const qv::LineSettings& s) override;
    bool GetCommTimeouts(qv::Handle h, qv::CommTimeouts* t) override {
        return inner_.GetCommTimeouts(h, t);
    }
    bool SetCommTimeouts(qv::Handle h, const qv::CommTimeouts& t) override {
        return inner_.SetCommTimeouts(h, t);
    }
    bool PurgeComm(qv::Handle h, std::uint32_t flags) override {
        return inner_.PurgeComm(h, flags);
    }
    bool ClearCommError(qv::Handle h, std::uint32_t* errors) override {
        return inner_.ClearCommError(h, errors);
    }
    bool ReadFile(qv::Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(qv::Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(qv::Handle h) override { return inner_.CloseHandle(h); }
    bool DeviceIoControl(qv::Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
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

  private:
    void Show(const char* direction, const Bytes& bytes);
    void Collect_Usb(const char* direction, Bytes& pending, const std::uint8_t* packet,
                     std::uint32_t n);

    qv::Os& inner_;
    std::FILE* out_;
    bool enabled_ = false;
    bool t1_ = false;
    bool usb_ = false;
    std::uint32_t startMs_ = 0;
    bool started_ = false;
    Bytes usbOut_, usbIn_;
};

// The header of a frame and, for a T=1 block, its kind: "F0 00 04 reader command",
// "10 A0 20 I-block N(S)=0 M", ...
std::string Describe_Frame(const Bytes& frame, bool t1);

}  // namespace qvcard
