// SimOs: handles, dispatch to the simulated devices, the settings directory and the clock.
#include "sim_os.h"

#include <cstring>

namespace qv::sim {

// The map owns the device. Adding the same path again destroys the earlier one, so references and
// handles to it must no longer be used.
SerialDevice& SimOs::AddSerial(const std::string& path, Peer* peer) {
    auto& d = serials_[path];
    d = std::make_unique<SerialDevice>(*this, peer);
    return *d;
}

UsbDevice& SimOs::AddUsb(const std::string& path, Peer* peer) {
    auto& d = usbs_[path];
    d = std::make_unique<UsbDevice>(*this, peer);
    return *d;
}

// An entry has exactly one of its two pointers set, so callers that find no serial device may use
// the USB one.
SimOs::Entry* SimOs::Find(Handle h) {
    auto it = handles_.find(h);
    if (it == handles_.end()) return nullptr;
    Entry& e = it->second;
    // Checked on every lookup, so unplugging a device takes effect in the middle of a session
    // while its handle stays in the map for closing.
    if ((e.serial && e.serial->gone) || (e.usb && e.usb->gone)) return nullptr;
    return &e;
}

Handle SimOs::CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                          std::uint32_t creation, std::uint32_t flagsAndAttributes) {
    if (!path || access != (kGenericRead | kGenericWrite) || creation != kOpenExisting)
        return kInvalidHandle;
    if (auto it = serials_.find(path); it != serials_.end()) {
        SerialDevice& d = *it->second;
        // Recorded before the checks below, so a test also sees what a refused open asked for.
        d.lastShareMode = shareMode;
        d.lastFlags = flagsAndAttributes;
        // A COM port opened without sharing cannot be opened a second time.
        if (d.failOpen || d.gone || d.open) return kInvalidHandle;
        d.open = true;
        ++d.opens;
        // Handles count up and are not given out again after a close, so a stale one is not found.
        const Handle h = nextHandle_++;
        handles_[h] = Entry{&d, nullptr};
        return h;
    }
    if (auto it = usbs_.find(path); it != usbs_.end()) {
        UsbDevice& d = *it->second;
        d.lastShareMode = shareMode;
        d.lastFlags = flagsAndAttributes;
        // Unlike a serial port, a USB device that is already open can be opened again and gets a
        // second handle.
        if (d.failOpen || d.gone) return kInvalidHandle;
        d.open = true;
        ++d.opens;
        const Handle h = nextHandle_++;
        handles_[h] = Entry{nullptr, &d};
        return h;
    }
    return kInvalidHandle;
}

bool SimOs::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    Entry* e = Find(h);
    if (!e || !e->serial) return false;
    e->serial->inQueue = inQueue;
    e->serial->outQueue = outQueue;
    return true;
}

bool SimOs::GetCommState(Handle h, LineSettings* settings) {
    Entry* e = Find(h);
    if (!e || !e->serial || e->serial->failGetState) return false;
    *settings = e->serial->settings;
    return true;
}

bool SimOs::SetCommState(Handle h, const LineSettings& settings) {
    Entry* e = Find(h);
    if (!e || !e->serial || e->serial->failSetState) return false;
    // The new rate applies to bytes sent from now on; those already queued keep their arrival
    // times.
    e->serial->settings = settings;
    e->serial->baudHistory.push_back(settings.BaudRate);
    return true;
}

bool SimOs::GetCommTimeouts(Handle h, CommTimeouts* timeouts) {
    Entry* e = Find(h);
    if (!e || !e->serial || e->serial->failGetTimeouts) return false;
    *timeouts = e->serial->timeouts;
    return true;
}

bool SimOs::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
    Entry* e = Find(h);
    if (!e || !e->serial) return false;
    // With timeoutsBeforeFail at 1, the first write passes and lowers it to 0, then every later
    // one fails while the fault is set.
    if (e->serial->failSetTimeouts) {
        if (e->serial->timeoutsBeforeFail == 0) return false;
        --e->serial->timeoutsBeforeFail;
    }
    e->serial->timeouts = timeouts;
    // Chosen remembers the previous write, so it must run once for each write that succeeds. A
    // multiplier of 0 is not logged, and neither is the write after it, which counts as the
    // restore.
    if (e->serial->hostTimeouts.Chosen(timeouts))
        e->serial->readConstantsSet.push_back(timeouts.ReadTotalTimeoutConstant);
    ++e->serial->setTimeoutsCalls;
    return true;
}

bool SimOs::PurgeComm(Handle h, std::uint32_t flags) {
    Entry* e = Find(h);
    if (!e || !e->serial) return false;
    e->serial->Purge(flags);
    return true;
}

bool SimOs::ClearCommError(Handle h, std::uint32_t* errors) {
    Entry* e = Find(h);
    if (!e || !e->serial || e->serial->failClearCommError) return false;
    ++e->serial->clearErrors;
    // The flags are handed over once: the call clears them even when the caller passes no place
    // for them.
    if (errors) *errors = e->serial->pendingErrors;
    e->serial->pendingErrors = 0;
    return true;
}

bool SimOs::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    Entry* e = Find(h);
    if (!e) return false;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    return e->serial ? e->serial->Read(bytes, count, read) : e->usb->Read(bytes, count, read);
}

bool SimOs::WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written) {
    Entry* e = Find(h);
    if (!e) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return e->serial ? e->serial->Write(bytes, count, written)
                     : e->usb->Write(bytes, count, written);
}

bool SimOs::CloseHandle(Handle h) {
    ++closeHandleCalls;
    // A handle to an unplugged device still closes.
    auto it = handles_.find(h);
    if (it == handles_.end()) return false;
    Entry* e = &it->second;
    if (e->serial) {
        e->serial->open = false;
        ++e->serial->closes;
    } else {
        e->usb->open = false;
        ++e->usb->closes;
    }
    // The erase comes last because e points into the entry it destroys.
    handles_.erase(h);
    return true;
}

bool SimOs::DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                            void*, std::uint32_t, std::uint32_t* returned) {
    if (returned) *returned = 0;
    Entry* e = Find(h);
    if (!e || !e->usb || code != kIoctlUsbSetTimeout || inSize != 4 || !in) return false;
    const auto* b = static_cast<const std::uint8_t*>(in);
    // Low byte first: E8 03 00 00 gives 1000 ms. The top byte is widened before the shift, since
    // 80 or more would not fit a signed int.
    const std::uint32_t ms = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
    // Logged before the fault is applied, so a refused time-out is seen too, while the one in
    // force stays.
    e->usb->timeoutsSet.push_back(ms);
    if (e->usb->failIoctl) return false;
    e->usb->readTimeoutMs = ms;
    return true;
}

std::uint32_t SimOs::GetWindowsDirectoryA(char* buffer, std::uint32_t size) {
    if (failWindowsDirectory || windowsDir_.empty()) return 0;
    const std::uint32_t n = static_cast<std::uint32_t>(windowsDir_.size());
    // The size must leave room for the terminating zero. A 14-character directory needs 15: a
    // buffer of 14 gets 15 back and nothing is copied, a buffer of 15 gets the text and 14. A
    // result below the size therefore means success.
    if (!buffer || size <= n) return n + 1;
    std::memcpy(buffer, windowsDir_.c_str(), n + 1);
    return n;
}

std::uint32_t SimOs::ClockMs() {
    // Wraps to 0 after 2^32 ms, about 49.7 days of virtual time, so times are best compared by
    // unsigned difference.
    return static_cast<std::uint32_t>(nowUs_ / 1000);
}

void SimOs::Sleep(std::uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
    // Widened first, because more than 4,294,967 ms would overflow 32 bits once in microseconds.
    nowUs_ += std::uint64_t{milliseconds} * 1000;
}

}  // namespace qv::sim
