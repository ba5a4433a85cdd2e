// The constant table that ties slot numbers to ports.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr std::uint8_t kOpenSerial = 1;
inline constexpr std::uint8_t kOpenUsb = 2;

struct PortDirectoryEntry {
    const char* PortName;
    const char* DevicePath;
    std::uint8_t OpenKind;
};

inline constexpr int kSlotCount = 8;

// Row s - 1 describes slot s.
inline constexpr PortDirectoryEntry kPortDirectory[kSlotCount] = {
    {"COM1", "COM1", kOpenSerial},
    {"COM2", "COM2", kOpenSerial},
    {"COM3", "COM3", kOpenSerial},
    {"COM4", "COM4", kOpenSerial},
    {"QVUSB1", "\\\\.\\QvUsbReader-0", kOpenUsb},
    {"QVUSB2", "\\\\.\\QvUsbReader-1", kOpenUsb},
    {"QVUSB3", "\\\\.\\QvUsbReader-2", kOpenUsb},
    {"QVUSB4", "\\\\.\\QvUsbReader-3", kOpenUsb},
};

}  // namespace qv
