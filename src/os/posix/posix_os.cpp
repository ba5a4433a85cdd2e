/*
 * Carries out the Os calls with Linux devices and files. CreateFileA resolves a name, OpenDevice
 * opens it and puts it in handles_, and each later device call looks its handle up there, checks
 * the device's kind and passes the work to the serial or USB helpers. Serial transfers get the
 * whole Device, with its time-outs and error state, while USB ones get only the descriptor. The
 * settings calls use no handle: they find the directory, then read or edit a profile file in it.
 */
#include "os/posix/posix_os.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "os/posix/clock.h"
#include "os/posix/device.h"
#include "os/posix/device_names.h"
#include "os/posix/profile_file.h"
#include "os/posix/profile_text.h"
#include "os/posix/serial_line.h"
#include "os/posix/serial_port.h"
#include "os/posix/serial_timing.h"
#include "os/posix/settings_dir.h"
#include "os/posix/usb_socket.h"

namespace qv {

namespace {

using posix::Device;
using posix::DeviceKind;

// The library builds the settings path the Windows way.
std::string LinuxPath(const char* path) {
    // A path such as /etc/x\y.ini, joined with a backslash, becomes /etc/x/y.ini; otherwise Linux
    // would take the backslash as part of a file name.
    std::string mapped(path);
    std::replace(mapped.begin(), mapped.end(), '\\', '/');
    return mapped;
}

// Also false for the null pointer that Find gives for a stale handle, so callers need no separate
// check.
bool IsSerial(const std::shared_ptr<Device>& d) {
    return d && d->Kind == DeviceKind::Serial;
}

}  // namespace

PosixOs::PosixOs() : PosixOs(posix::MachineSettingsDirectory()) {}

PosixOs::PosixOs(std::string machineSettingsDir)
    : machineSettingsDir_(std::move(machineSettingsDir)) {}

Handle PosixOs::CreateFileA(const char* path, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t) {
    // The name alone tells a COM port from the USB reader: the library opens each with its
    // own share mode, but nothing else may open anything.
    posix::DevicePath device;
    // Access, share mode, creation and flags are ignored; a name outside the fixed table fails
    // here before anything is opened.
    if (!posix::ResolveDeviceName(path, &device)) return kInvalidHandle;
    return OpenDevice(device);
}

Handle PosixOs::OpenDevice(const posix::DevicePath& device) {
    // An empty path means the user's setting is set but empty, so the open fails.
    if (device.Path.empty()) return kInvalidHandle;
    const int fd = device.Kind == DeviceKind::Serial ? posix::OpenSerialPort(device.Path.c_str())
                                                     : posix::OpenUsbSocket(device.Path.c_str());
    if (fd < 0) return kInvalidHandle;
    // From here the Device owns fd. If the table is full, Add returns kInvalidHandle and the last
    // shared_ptr goes away, which closes the descriptor again.
    return handles_.Add(std::make_shared<Device>(device.Kind, fd));
}

bool PosixOs::SetupComm(Handle h, std::uint32_t, std::uint32_t) {
    // A tty's queues are the kernel's; any request is taken as met.
    return IsSerial(handles_.Find(h));
}

bool PosixOs::GetCommState(Handle h, LineSettings* settings) {
    // Holding the shared_ptr keeps the descriptor open for the length of the call, even if another
    // thread closes the handle meanwhile. The other device calls rely on the same thing.
    const auto d = handles_.Find(h);
    return IsSerial(d) && settings != nullptr && posix::ReadLineSettings(d->Fd, settings);
}

bool PosixOs::SetCommState(Handle h, const LineSettings& settings) {
    const auto d = handles_.Find(h);
    return IsSerial(d) && posix::WriteLineSettings(d->Fd, settings);
}

bool PosixOs::GetCommTimeouts(Handle h, CommTimeouts* timeouts) {
    const auto d = handles_.Find(h);
    if (!IsSerial(d) || timeouts == nullptr) return false;
    *timeouts = d->Timeouts();
    return true;
}

bool PosixOs::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
    const auto d = handles_.Find(h);
    // Refused time-outs leave the earlier ones in force.
    if (!IsSerial(d) || !posix::TimeoutsValid(timeouts)) return false;
    d->SetTimeouts(timeouts);
    return true;
}

bool PosixOs::PurgeComm(Handle h, std::uint32_t flags) {
    const auto d = handles_.Find(h);
    return IsSerial(d) && posix::SerialPurge(d->Fd, flags);
}

bool PosixOs::ClearCommError(Handle h, std::uint32_t* errors) {
    const auto d = handles_.Find(h);
    if (!IsSerial(d)) return false;
    // Collect first, so that errors counted up to now are in this report. The exchange then
    // fetches and clears in one step, and a flag another thread adds meanwhile is either returned
    // now or kept for the next call.
    d->CollectLineErrors();
    const std::uint32_t pending = d->PendingErrors.exchange(0);
    if (errors != nullptr) *errors = pending;
    return true;
}

bool PosixOs::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    std::uint32_t got = 0;
    const auto d = handles_.Find(h);
    bool ok = false;
    // A null buffer is accepted only with a count of 0. A bad handle or buffer leaves ok false and
    // the count at 0.
    if (d && (buffer != nullptr || count == 0)) {
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        ok = d->Kind == DeviceKind::Serial ? posix::SerialRead(*d, bytes, count, &got)
                                           : posix::UsbRead(d->Fd, bytes, count, &got);
    }
    // Set on failure too, so the caller never reads a stale count.
    if (read != nullptr) *read = got;
    return ok;
}

bool PosixOs::WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written) {
    std::uint32_t put = 0;
    const auto d = handles_.Find(h);
    bool ok = false;
    if (d && (buffer != nullptr || count == 0)) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        ok = d->Kind == DeviceKind::Serial ? posix::SerialWrite(*d, bytes, count, &put)
                                           : posix::UsbWrite(d->Fd, bytes, count, &put);
    }
    if (written != nullptr) *written = put;
    return ok;
}

bool PosixOs::CloseHandle(Handle h) {
    // True only for the first close of a handle; a second one finds the slot empty or in another
    // generation.
    return handles_.Remove(h) != nullptr;
}

bool PosixOs::DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                              void*, std::uint32_t, std::uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    const auto d = handles_.Find(h);
    // No output data is produced, so the returned count stays 0 whatever the outcome.
    return d && d->Kind == DeviceKind::Usb && posix::UsbControl(d->Fd, code, in, inSize);
}

std::uint32_t PosixOs::GetPrivateProfileIntA(const char* section, const char* key,
                                             std::int32_t defaultValue, const char* path) {
    // A negative default goes through as its unsigned pattern: -1 comes back as 0xFFFFFFFF.
    const auto fallback = static_cast<std::uint32_t>(defaultValue);
    if (path == nullptr) return fallback;
    std::string text;
    if (posix::ReadProfileFile(LinuxPath(path), &text) != posix::FileRead::Read) return fallback;
    return posix::ProfileIntFromText(text, section, key, fallback);
}

bool PosixOs::WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                         const char* path) {
    if (path == nullptr || !posix::ProfileWriteAllowed(section, key, value)) return false;
    // The edit is handed over as a function from the old text to the new, so EditProfileFile does
    // the file handling and SetProfileValue sees only text.
    return posix::EditProfileFile(LinuxPath(path), [&](const std::string& text) {
               return posix::SetProfileValue(text, section, key, value);
           }) == posix::FileEdit::Done;
}

std::uint32_t PosixOs::GetWindowsDirectoryA(char* buffer, std::uint32_t size) {
    std::string dir;
    // The upper limit keeps length + 1 below from wrapping to 0, which would read as failure.
    if (!posix::SettingsDirectory(machineSettingsDir_, &dir) || dir.size() >= 0xFFFFFFFFu) return 0;
    const auto length = static_cast<std::uint32_t>(dir.size());
    // The size must also hold the NUL. For a directory of 7 characters, a size of 7 returns 8 and
    // copies nothing; a size of 8 copies 8 bytes and returns 7.
    if (buffer == nullptr || size <= length) return length + 1;
    std::memcpy(buffer, dir.c_str(), length + 1);
    return length;
}

std::uint32_t PosixOs::ClockMs() {
    // Keeps the low 32 bits, so the value wraps after about 49.7 days; an unsigned difference of
    // two readings stays right across one wrap.
    return static_cast<std::uint32_t>(posix::MonotonicMs());
}

void PosixOs::Sleep(std::uint32_t milliseconds) {
    posix::SleepMs(milliseconds);
}

}  // namespace qv
