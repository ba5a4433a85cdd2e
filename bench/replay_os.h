// An Os for measuring the library's own work: it records the reads of one piece of work done
// against the emulator on SimOs, then gives them back, call for call, without waiting and
// without allocating, so that the same work can be repeated as often as a benchmark likes.
#pragma once

#include <cstdint>
#include <cstring>

#include "os/forwarding_os.h"

namespace qvbench {

class ReplayOs : public qv::ForwardingOs {
  public:
    explicit ReplayOs(qv::Os& inner) : ForwardingOs(inner) {}

    // Record the reads from here on (through the inner Os); Replay from the first of them.
    void Record() {
        recording_ = true;
        reads_ = 0;
        used_ = 0;
    }
    void Replay() {
        recording_ = false;
        replaying_ = true;
        next_ = 0;
        at_ = 0;
    }
    // Back to the first recorded read; false when the last round asked for other reads.
    bool Rewind() {
        const bool ok = !mismatch_ && next_ == reads_;
        next_ = 0;
        at_ = 0;
        mismatch_ = false;
        return ok;
    }

    bool SetupComm(qv::Handle h, std::uint32_t i, std::uint32_t o) override {
        return replaying_ || inner_.SetupComm(h, i, o);
    }
    bool SetCommState(qv::Handle h, const qv::LineSettings& s) override {
        return replaying_ || inner_.SetCommState(h, s);
    }
    bool GetCommTimeouts(qv::Handle h, qv::CommTimeouts* t) override {
        if (!replaying_) return inner_.GetCommTimeouts(h, t);
        *t = timeouts_;
        return true;
    }
    bool SetCommTimeouts(qv::Handle h, const qv::CommTimeouts& t) override {
        timeouts_ = t;
        return replaying_ || inner_.SetCommTimeouts(h, t);
    }
    bool PurgeComm(qv::Handle h, std::uint32_t f) override {
        return replaying_ || inner_.PurgeComm(h, f);
    }
    bool ClearCommError(qv::Handle h, std::uint32_t* e) override {
        if (!replaying_) return inner_.ClearCommError(h, e);
        if (e) *e = 0;
        return true;
    }
    bool ReadFile(qv::Handle h, void* b, std::uint32_t n, std::uint32_t* got) override {
        if (replaying_) {
            if (next_ >= reads_ || sizes_[next_] > n) {
                mismatch_ = true;
                *got = 0;
                return true;
            }
            *got = sizes_[next_];
            std::memcpy(b, bytes_ + at_, *got);
            at_ += *got;
            ++next_;
            return true;
        }
        const bool ok = inner_.ReadFile(h, b, n, got);
        if (recording_ && ok && reads_ < kMaxReads && used_ + *got <= sizeof bytes_) {
            sizes_[reads_++] = *got;
            std::memcpy(bytes_ + used_, b, *got);
            used_ += *got;
        }
        return ok;
    }
    bool WriteFile(qv::Handle h, const void* b, std::uint32_t n, std::uint32_t* w) override {
        if (!replaying_) return inner_.WriteFile(h, b, n, w);
        *w = n;
        return true;
    }
    bool DeviceIoControl(qv::Handle h, std::uint32_t c, const void* i, std::uint32_t is, void* o,
                         std::uint32_t os, std::uint32_t* r) override {
        return replaying_ || inner_.DeviceIoControl(h, c, i, is, o, os, r);
    }
    std::uint32_t ClockMs() override { return replaying_ ? 0 : inner_.ClockMs(); }
    void Sleep(std::uint32_t ms) override {
        if (!replaying_) inner_.Sleep(ms);
    }

  private:
    static constexpr int kMaxReads = 256;
    bool recording_ = false, replaying_ = false, mismatch_ = false;
    qv::CommTimeouts timeouts_{};
    std::uint32_t sizes_[kMaxReads] = {};
    std::uint8_t bytes_[8192] = {};
    int reads_ = 0, next_ = 0;
    std::uint32_t used_ = 0, at_ = 0;
};

}  // namespace qvbench
