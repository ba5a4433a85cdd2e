// One open device behind a handle: a tty standing in for a COM port, or a packet socket
// standing in for the USB reader's driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "os/os.h"
#include "os/posix/device_names.h"
#include "os/posix/line_errors.h"

namespace qv::posix {

struct Device {
    Device(DeviceKind kind, int fd);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    CommTimeouts Timeouts() const;
    void SetTimeouts(const CommTimeouts& timeouts);

    const DeviceKind Kind;
    const int Fd;

    // Line error flags not yet fetched by ClearCommError.
    std::atomic<std::uint32_t> PendingErrors{0};
    // Set once the device has gone away (hang-up, I/O error): every later transfer fails.
    std::atomic<bool> Gone{false};

    // Adds the line errors the device has counted since the last look to PendingErrors.
    void CollectLineErrors();
    // Marks the device as gone, with the I/O error pending.
    void MarkGone();

  private:
    mutable std::mutex mutex_;
    CommTimeouts timeouts_;
    LineErrorCounts counts_;
};

}  // namespace qv::posix
