/*
 * Carries the seam's calls to Win32, converting handles, BOOL results and DWORD counts to the
 * seam's own types on the way. Line settings pass through FromDcb and IntoDcb, while time-outs are
 * copied field by field. Failures come back as a plain false, or as kInvalidHandle from
 * CreateFileA. The one piece of state is the counter frequency, which the constructor reads once
 * and ClockMs then uses for every reading.
 */
#include "os/win32/win32_os.h"

#include <windows.h>

#include "os/win32/line_settings.h"

namespace qv {

namespace {

HANDLE Native(Handle h) {
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

Win32Os::Win32Os() {
    LARGE_INTEGER frequency;
    // A 0 here sends ClockMs to the tick count instead.
    counterPerSecond_ = ::QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

// The platform's handle values are the seam's: INVALID_HANDLE_VALUE is all ones.
static_assert(sizeof(Handle) == sizeof(HANDLE));

// ReadFile, WriteFile and DeviceIoControl pass no OVERLAPPED, so flagsAndAttributes must not
// include FILE_FLAG_OVERLAPPED.
Handle Win32Os::CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                            std::uint32_t creation, std::uint32_t flagsAndAttributes) {
    const HANDLE h =
        ::CreateFileA(path, access, shareMode, nullptr, creation, flagsAndAttributes, nullptr);
    return h == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<Handle>(h);
}

bool Win32Os::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    return ::SetupComm(Native(h), inQueue, outQueue) != 0;
}

bool Win32Os::GetCommState(Handle h, LineSettings* settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A null pointer is refused before the port is asked, and a failed read leaves *settings as it
    // was.
    if (settings == nullptr || !::GetCommState(Native(h), &dcb)) return false;
    *settings = win32::FromDcb(dcb);
    return true;
}

// settings.FlowControl has no effect here, since IntoDcb does not copy it; the port keeps its own
// handshake.
bool Win32Os::SetCommState(Handle h, const LineSettings& settings) {
    // The whole block as the port has it now, with only the library's fields changed.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Without the current block there is nothing to merge into, and a zeroed one would wipe the
    // port's other fields, so the call stops here.
    if (!::GetCommState(Native(h), &dcb)) return false;
    win32::IntoDcb(settings, &dcb);
    return ::SetCommState(Native(h), &dcb) != 0;
}

bool Win32Os::GetCommTimeouts(Handle h, CommTimeouts* timeouts) {
    COMMTIMEOUTS t{};
    if (timeouts == nullptr || !::GetCommTimeouts(Native(h), &t)) return false;
    timeouts->ReadIntervalTimeout = t.ReadIntervalTimeout;
    timeouts->ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts->ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    timeouts->WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts->WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool Win32Os::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(Native(h), &t) != 0;
}

bool Win32Os::PurgeComm(Handle h, std::uint32_t flags) {
    return ::PurgeComm(Native(h), flags) != 0;
}

// The Win32 call also resets the port's error flags, so passing null for errors discards them for
// good. On failure *errors is not written.
bool Win32Os::ClearCommError(Handle h, std::uint32_t* errors) {
    DWORD flags = 0;
    if (!::ClearCommError(Native(h), &flags, nullptr)) return false;
    if (errors != nullptr) *errors = flags;
    return true;
}

// A serial read that times out still succeeds, with fewer bytes than asked or none, so callers
// must look at *read as well as the result. The count is stored on failure too.
bool Win32Os::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    DWORD got = 0;
    const bool ok = ::ReadFile(Native(h), buffer, count, &got, nullptr) != 0;
    if (read != nullptr) *read = got;
    return ok;
}

bool Win32Os::WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written) {
    DWORD put = 0;
    const bool ok = ::WriteFile(Native(h), buffer, count, &put, nullptr) != 0;
    if (written != nullptr) *written = put;
    return ok;
}

bool Win32Os::CloseHandle(Handle h) {
    return ::CloseHandle(Native(h)) != 0;
}

bool Win32Os::DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                              void* out, std::uint32_t outSize, std::uint32_t* returned) {
    DWORD got = 0;
    // The cast only satisfies the Win32 signature, which takes its input buffer as non-const.
    const bool ok = ::DeviceIoControl(Native(h), code, const_cast<void*>(in), inSize, out, outSize,
                                      &got, nullptr) != 0;
    if (returned != nullptr) *returned = got;
    return ok;
}

std::uint32_t Win32Os::GetPrivateProfileIntA(const char* section, const char* key,
                                             std::int32_t defaultValue, const char* path) {
    return ::GetPrivateProfileIntA(section, key, defaultValue, path);
}

bool Win32Os::WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                         const char* path) {
    return ::WritePrivateProfileStringA(section, key, value, path) != 0;
}

std::uint32_t Win32Os::GetWindowsDirectoryA(char* buffer, std::uint32_t size) {
    return ::GetWindowsDirectoryA(buffer, size);
}

std::uint32_t Win32Os::ClockMs() {
    if (counterPerSecond_ <= 0) return ::GetTickCount();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);  // cannot fail where the frequency could be read
    // Split so that the product cannot overflow however long the machine has run.
    const std::uint64_t counts = static_cast<std::uint64_t>(now.QuadPart);
    const std::uint64_t perSecond = static_cast<std::uint64_t>(counterPerSecond_);
    // With 10,000,000 counts a second, 25,012,345 counts are 2 whole seconds, giving 2000, and a
    // remainder of 5,012,345, giving 501: 2501 ms.
    const std::uint64_t ms = counts / perSecond * 1000u + counts % perSecond * 1000u / perSecond;
    return static_cast<std::uint32_t>(ms);  // only its advance counts: it may wrap
}

void Win32Os::Sleep(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace qv
