// An Os that passes every call through and shows each frame that crosses the wire: direction,
// time stamp, the decoded header and, for a T=1 card, the block.
#pragma once

#include <cstdio>

#include "hex.h"
#include "os/forwarding_os.h"

namespace qvcard {

using qv::sim::Bytes;

class TraceOs : public qv::ForwardingOs {
  public:
    TraceOs(qv::Os& inner, std::FILE* out) : ForwardingOs(inner), out_(out) {}

    void Enable(bool on) { enabled_ = on; }
    // Card frames are T=1 blocks while the card in use speaks T=1.
    void SetT1(bool t1) { t1_ = t1; }
    // USB devices carry frames in packets.
    void SetUsb(bool usb) { usb_ = usb; }

    bool SetCommState(qv::Handle h, const qv::LineSettings& s) override;
    bool ReadFile(qv::Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(qv::Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(qv::Handle h) override {
        Flush_Serial_In();
        return inner_.CloseHandle(h);
    }

  private:
    void Show(const char* direction, const Bytes& bytes);
    void Collect_Usb(const char* direction, Bytes& pending, const std::uint8_t* packet,
                     std::uint32_t n);
    // A reply read in parts (the frame-complete receive) is shown once it is whole, or when
    // the host writes again.
    void Collect_Serial(const std::uint8_t* bytes, std::uint32_t n);
    void Flush_Serial_In();

    std::FILE* out_;
    bool enabled_ = false;
    bool t1_ = false;
    bool usb_ = false;
    std::uint32_t startMs_ = 0;
    bool started_ = false;
    Bytes usbOut_, usbIn_, serialIn_;
};

// The header of a frame and, for a T=1 block, its kind: "F0 00 04 reader command",
// "10 A0 20 I-block N(S)=0 M", ...; or the reader's own report where a T=1 block was due.
std::string Describe_Frame(const Bytes& frame, bool t1);

}  // namespace qvcard
