/*
 * Ties a file descriptor's life to a Device and keeps the serial time-outs and error counters
 * beside it, turning each change of a counter into pending flags.
 */
#include "os/posix/device.h"

#include <unistd.h>

#include "os/posix/serial_port.h"

namespace qv::posix {

Device::Device(DeviceKind kind, int fd) : Kind(kind), Fd(fd) {
    // The starting point for CollectLineErrors: errors counted before this are not reported.
    if (kind == DeviceKind::Serial) counts_ = ReadLineErrorCounts(fd);
}

Device::~Device() {
    if (Kind == DeviceKind::Serial) {
        CloseSerialPort(Fd);
    } else {
        ::close(Fd);
    }
}

CommTimeouts Device::Timeouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
}

void Device::SetTimeouts(const CommTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeouts_ = timeouts;
}

void Device::CollectLineErrors() {
    if (Kind != DeviceKind::Serial) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Read under the lock, so that two callers can't report one change twice or put back an older
    // count.
    const LineErrorCounts now = ReadLineErrorCounts(Fd);
    PendingErrors |= NewLineErrors(counts_, now);
    counts_ = now;
}

void Device::MarkGone() {
    Gone = true;
    PendingErrors |= kCeIoe;
}

}  // namespace qv::posix
