// Opening the reader's device, the serial line settings and time-outs, and what a failed
// serial read's line errors mean.
#include "state/port_directory.h"
#include "transport/transport.h"

namespace qv {

namespace {

CommTimeouts Reader_Timeouts(std::uint32_t readTotalConstant) {
    CommTimeouts t;
    t.ReadIntervalTimeout = kReadIntervalMs;
    t.ReadTotalTimeoutMultiplier = kReadMultiplierMs;
    t.ReadTotalTimeoutConstant = readTotalConstant;
    t.WriteTotalTimeoutMultiplier = kWriteMultiplierMs;
    t.WriteTotalTimeoutConstant = kWriteConstantMs;
    return t;
}

}  // namespace

ResultCode Open_Port(Library& lib, const char* path, std::uint8_t kind, std::uint8_t slot,
                     std::uint32_t readTimeoutConstant) {
    if ((kind != kOpenSerial && kind != kOpenUsb) || slot < 1 || slot > kSlotCount)
        return QV_BAD_ARGUMENT;
    Os& os = lib.os;
    ReaderState& rs = lib.rs;
    PortSlot& s = lib.Slot(slot);

    // Neither kind is opened for overlapped I/O: every read and write blocks.
    const Handle h =
        kind == kOpenSerial
            ? os.CreateFileA(path, kGenericRead | kGenericWrite, 0, kOpenExisting, 0)
            : os.CreateFileA(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                             kOpenExisting, kFileAttributeNormal);
    if (h == kInvalidHandle || h == kNullHandle) {
        rs.PortHandle = kNullHandle;
        return QV_OPEN_FAILED;
    }
    rs.PortHandle = h;
    s.PortHandle = h;

    if (kind == kOpenUsb) {
        s.TransportKind = rs.TransportKind = kTransportUsb;
        // A new device reads with its driver's own time-out until the library sets one.
        rs.UsbTimeoutMs = 0;
        return QV_OK;
    }
    s.TransportKind = rs.TransportKind = kTransportSerial;
    os.SetupComm(h, rs.SerialInQueue, rs.SerialOutQueue);

    LineSettings line;
    if (!os.GetCommState(h, &line)) return QV_PORT_SETTINGS;
    line.BaudRate = rs.CurrentBaud;
    line.ByteSize = 8;
    line.Parity = kNoParity;
    line.StopBits = kOneStopBit;
    if (!os.SetCommState(h, line)) return QV_PORT_SETTINGS;

    CommTimeouts current;
    if (!os.GetCommTimeouts(h, &current)) return QV_PORT_SETTINGS;
    if (!os.SetCommTimeouts(h, Reader_Timeouts(readTimeoutConstant))) return QV_PORT_SETTINGS;

    s.Baud = rs.CurrentBaud;
    return QV_OK;
}

bool Apply_Default_Timeouts(Library& lib) {
    return lib.os.SetCommTimeouts(lib.rs.PortHandle, Reader_Timeouts(lib.rs.ResponseTimeoutMs));
}

ResultCode Comm_Error_To_Result(Library& lib) {
    std::uint32_t errors = 0;
    if (!lib.os.ClearCommError(lib.rs.PortHandle, &errors)) return QV_SERIAL_ERROR;
    // The flags are compared as a whole: a combination is not any one of them.
    switch (errors) {
        case kCeRxOver:
            return QV_SERIAL_RX_OVERFLOW;
        case kCeOverrun:
            return QV_SERIAL_OVERRUN;
        case kCeRxParity:
            return QV_SERIAL_PARITY;
        case kCeFrame:
            return QV_SERIAL_FRAMING;
        case kCeIoe:
            return QV_SERIAL_IO_ERROR;
        case kCeMode:
            return QV_BAD_ARGUMENT;
        default:
            return QV_SERIAL_ERROR;
    }
}

}  // namespace qv
