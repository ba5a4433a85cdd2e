// Opening a reader: the port name, the device, the link handshake and the baud rate.
#include <cstring>

#include "link/link.h"
#include "ports/ports.h"
#include "transport/transport.h"

namespace qv {

namespace {

// Port numbers from this one up name the first USB reader; those below, the serial ports.
constexpr std::int32_t kFirstUsbPort = 5;

const char* Port_Name_For(std::int32_t port) {
    static constexpr const char* kNames[kFirstUsbPort] = {"COM1", "COM1", "COM2", "COM3", "COM4"};
    return port >= kFirstUsbPort ? "QVUSB" : kNames[port];
}

void Mark_Open(Library& lib, int slot) {
    lib.rs.PortOpen = 1;
    lib.Slot(slot).PortOpen = 1;
}

ResultCode Fail(Library& lib, ResultCode r) {
    Release_Port(lib);
    return r;
}

}  // namespace

ResultCode InitCom(Library& lib, std::int32_t port, std::int32_t /*reserved*/) {
    ReaderState& rs = lib.rs;
    if (port < 0) {
        rs.LastResult = -1;
        return QV_BAD_ARGUMENT;
    }
    rs.LastResult = Open_Reader(lib, Port_Name_For(port));
    if (port >= kFirstUsbPort) {
        rs.IfdSelect = 0;
        return rs.LastResult;
    }
    if (rs.LastResult != QV_OK) return rs.LastResult;
    // Every serial reader runs at 115200 once opened; the port stays open whatever this gives.
    std::uint8_t reply[kReplyStorage];
    std::int32_t replyLength = 0;
    rs.LastResult = Negotiate_Baud(lib, kBaudIndex115200, reply, &replyLength);
    rs.IfdSelect = 0;
    return rs.LastResult;
}

ResultCode Open_Reader(Library& lib, const char* name) {
    if (!name) return QV_BAD_ARGUMENT;
    if (std::strcmp(name, "QVUSB") == 0) name = "QVUSB1";
    int s = 0;
    for (int i = 1; i <= kSlotCount; ++i)
        if (std::strcmp(name, kPortDirectory[i - 1].PortName) == 0) s = i;
    if (s == 0) return QV_BAD_ARGUMENT;

    ReaderState& rs = lib.rs;
    PortSlot& slot = lib.Slot(s);
    std::strncpy(slot.PortName, name, kPortNameSize - 1);
    slot.PortName[kPortNameSize - 1] = '\0';
    if (slot.PortOpen != 0) return Select_Port_Slot(lib, s);

    const PortDirectoryEntry& entry = kPortDirectory[s - 1];
    const bool serial = entry.OpenKind == kOpenSerial;
    const std::uint8_t index = serial ? Read_Speed_Setting(lib, name) : kBaudIndex9600;
    rs.CurrentBaud = kBaudTable[kBaudIndex9600];
    rs.CurrentPortIndex = s;
    // A reader opened afresh is in no T=1 exchange, and no card's link on it is known.
    slot.Route = T1Route{};
    for (T1Link& link : slot.T1Links)
        link = T1Link{};

    ResultCode r = Open_Port(lib, entry.DevicePath, entry.OpenKind, static_cast<std::uint8_t>(s),
                             kOpenReadTimeoutMs);
    if (r != QV_OK) return Fail(lib, r);

    r = Link_Reset(lib);
    const bool serialLink = rs.TransportKind == kTransportSerial;
    std::uint8_t reply[kReplyStorage];
    std::int32_t replyLength = 0;
    if (r == QV_OK && !serialLink) {
        Mark_Open(lib, s);
        return QV_OK;
    }
    if (r == QV_OK) {
        // The reader answered at 9600: move both to the stored rate.
        if (!Apply_Default_Timeouts(lib)) return Fail(lib, QV_PORT_SETTINGS);
        rs.PortOpen = 1;
        r = Negotiate_Baud(lib, index, reply, &replyLength);
        if (r != QV_OK) return Fail(lib, r);
        slot.PortOpen = 1;
        return QV_OK;
    }
    if (!serialLink) return Fail(lib, r);
    // Silent at 9600: the reader may still run at the rate an earlier process left it at.
    if (Set_Host_Baud(lib, index, reply, &replyLength) != QV_OK) return Fail(lib, QV_PORT_SETTINGS);
    if (Link_Reset(lib) != QV_OK) return Fail(lib, QV_NO_ANSWER);
    if (!Apply_Default_Timeouts(lib)) return Fail(lib, QV_PORT_SETTINGS);
    Mark_Open(lib, s);
    return QV_OK;
}

}  // namespace qv
