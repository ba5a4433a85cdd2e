// The Os seam: the few platform calls the library makes, shaped like the Win32 calls they
// stand for (same arguments, same success/failure shape), with our own small types.
// The core sees nothing else of the operating system.
#pragma once

#include <cstdint>

namespace qv {

// An opaque device handle. CreateFileA gives kInvalidHandle on failure; the reader state
// uses kNullHandle for "no port".
using Handle = std::uintptr_t;
inline constexpr Handle kNullHandle = 0;
inline constexpr Handle kInvalidHandle = ~Handle{0};

// Values of the Win32 flags the library passes (the platform's own numbers).
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileShareRead = 0x1u;
inline constexpr std::uint32_t kFileShareWrite = 0x2u;
inline constexpr std::uint32_t kOpenExisting = 3u;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80u;

inline constexpr std::uint32_t kPurgeTxAbort = 0x1u;
inline constexpr std::uint32_t kPurgeRxAbort = 0x2u;
inline constexpr std::uint32_t kPurgeTxClear = 0x4u;
inline constexpr std::uint32_t kPurgeRxClear = 0x8u;

// Line error flags as ClearCommError reports them.
inline constexpr std::uint32_t kCeRxOver = 0x0001u;
inline constexpr std::uint32_t kCeOverrun = 0x0002u;
inline constexpr std::uint32_t kCeRxParity = 0x0004u;
inline constexpr std::uint32_t kCeFrame = 0x0008u;
inline constexpr std::uint32_t kCeIoe = 0x0400u;
inline constexpr std::uint32_t kCeMode = 0x8000u;

inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOneStopBit = 0;

// I/O control of the USB reader driver that sets its read time-out (milliseconds, 4 bytes LE).
inline constexpr std::uint32_t kIoctlUsbSetTimeout = 0x222078u;

// The part of a serial port's device control block the library touches. Everything else of
// the port's settings (flow control, special characters) stays with the Os and is kept as it
// was when the library writes these back; FlowControl only lets a test see that it was kept.
struct LineSettings {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 0;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    std::uint32_t FlowControl = 0;
};

// The five serial time-outs, in milliseconds.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

class Os {
public:
    virtual ~Os() = default;

    // Serial ports and the USB reader's device file.
    virtual Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                               std::uint32_t creation, std::uint32_t flagsAndAttributes) = 0;
    virtual bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual bool GetCommState(Handle h, LineSettings* settings) = 0;
    virtual bool SetCommState(Handle h, const LineSettings& settings) = 0;
    virtual bool GetCommTimeouts(Handle h, CommTimeouts* timeouts) = 0;
    virtual bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) = 0;
    virtual bool PurgeComm(Handle h, std::uint32_t flags) = 0;
    // Fetches and clears the pending line error flags (no status record).
    virtual bool ClearCommError(Handle h, std::uint32_t* errors) = 0;
    virtual bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    virtual bool WriteFile(Handle h, const void* buffer, std::uint32_t count,
                           std::uint32_t* written) = 0;
    virtual bool CloseHandle(Handle h) = 0;
    virtual bool DeviceIoControl(Handle h, std::uint32_t code, const void* in,
                                 std::uint32_t inSize, void* out, std::uint32_t outSize,
                                 std::uint32_t* returned) = 0;

    // The speed settings file.
    virtual std::uint32_t GetPrivateProfileIntA(const char* section, const char* key,
                                                std::int32_t defaultValue, const char* path) = 0;
    virtual bool WritePrivateProfileStringA(const char* section, const char* key,
                                            const char* value, const char* path) = 0;
    // Copies the directory (NUL-terminated) into buffer and returns its length; returns the
    // size needed when buffer is too small, 0 on failure.
    virtual std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) = 0;

    // A millisecond clock; only its advance is used.
    virtual std::uint32_t ClockMs() = 0;
    // Gives up the processor for at least the given milliseconds.
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

}  // namespace qv
