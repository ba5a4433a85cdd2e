// Moving the reader and the host port to another baud rate, and remembering the rate per
// serial port in the speed settings file.
#include <cstdio>
#include <cstring>

#include "link/reader_commands.h"
#include "ports/ports.h"

namespace qv {

namespace {

constexpr std::uint32_t kPathSize = 260;
constexpr std::uint32_t kDefaultRate = 9600;

// The file's path: the Windows directory with "\tarvo50.ini" appended. False when the
// directory is not to be had: then the file is neither read nor written, rather than looked for
// at the top of the file system.
bool Settings_Path(Library& lib, char (&path)[kPathSize]) {
    const std::uint32_t n = lib.os.GetWindowsDirectoryA(path, kPathSize);
    const std::size_t suffix = std::strlen(kSpeedFileName);
    if (n == 0 || n + suffix >= kPathSize) return false;
    std::memcpy(path + n, kSpeedFileName, suffix + 1);
    return true;
}

// Moves the host port alone to the rate of the baud index.
bool Switch_Host_Port(Library& lib, std::uint8_t index) {
    lib.rs.CurrentBaud = kBaudTable[index];
    LineSettings line;
    if (!lib.os.GetCommState(lib.rs.PortHandle, &line)) return false;
    line.BaudRate = lib.rs.CurrentBaud;
    return lib.os.SetCommState(lib.rs.PortHandle, line);
}

// Tells the reader to move to the rate of the baud index and moves the host port after it.
// The reader switches first and answers at the old rate; the host follows at once.
ResultCode Move_Reader(Library& lib, std::uint8_t index, std::uint8_t* reply,
                       std::int32_t* replyLength) {
    ReaderState& rs = lib.rs;
    ReaderReply r{reply, 0};
    rs.LastResult = Reader_Command(lib, kSetBaud, 0x00, &index, 1, r, kSetBaud.Timeout);
    *replyLength = r.Length;
    if (rs.LastResult != QV_OK) return rs.LastResult;
    return Switch_Host_Port(lib, index) ? QV_OK : QV_PORT_SETTINGS;
}

// Writes the rate the host port runs at under the slot's port name; false when it cannot be
// stored (no settings directory, or the write failed).
bool Store_Rate(Library& lib, const PortSlot& slot) {
    char value[16];
    std::snprintf(value, sizeof value, "%d", static_cast<int>(lib.rs.CurrentBaud));
    char path[kPathSize];
    return Settings_Path(lib, path) &&
           lib.os.WritePrivateProfileStringA(kSpeedSection, slot.PortName, value, path);
}

}  // namespace

std::uint8_t Read_Speed_Setting(Library& lib, const char* portName) {
    char path[kPathSize];
    if (!Settings_Path(lib, path)) return kBaudIndex9600;
    const std::uint32_t rate =
        lib.os.GetPrivateProfileIntA(kSpeedSection, portName, kDefaultRate, path);
    for (std::uint8_t i = 0; i < 8; ++i)
        if (kBaudTable[i] == rate) return i;
    return kBaudIndex9600;
}

ResultCode Negotiate_Baud(Library& lib, std::uint8_t index, std::uint8_t* reply,
                          std::int32_t* replyLength) {
    ReaderState& rs = lib.rs;
    if (rs.PortOpen == 0) return QV_NO_READER;
    if (rs.TransportKind != kTransportSerial) return QV_NOT_SUPPORTED;
    if (index > 7) return QV_BAD_ARGUMENT;

    const ResultCode moved = Move_Reader(lib, index, reply, replyLength);
    if (moved != QV_OK) return moved;
    PortSlot* slot = lib.Current_Slot();
    if (!slot || Store_Rate(lib, *slot)) return rs.LastResult;

    // The next open finds the reader only at 9600 or at the rate the file holds: a reader left
    // at a rate the file does not hold would answer neither. Back to the file's rate, then.
    const std::uint8_t held = Read_Speed_Setting(lib, slot->PortName);
    if (held == index) return rs.LastResult;
    return Move_Reader(lib, held, reply, replyLength);
}

ResultCode Set_Host_Baud(Library& lib, std::uint8_t index, std::uint8_t* reply,
                         std::int32_t* replyLength) {
    if (lib.rs.PortHandle == kNullHandle) return QV_NO_READER;
    if (lib.rs.TransportKind != kTransportSerial) return QV_NOT_SUPPORTED;
    if (index > 7) return QV_BAD_ARGUMENT;
    if (!Switch_Host_Port(lib, index)) return QV_PORT_SETTINGS;
    // What a reader answers when it accepts the set-baud command.
    reply[0] = 0x90;
    reply[1] = 0x00;
    *replyLength = 2;
    return QV_OK;
}

}  // namespace qv
