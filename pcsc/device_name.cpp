/*
 * Turns a reader's configured name or channel number into the ReaderAddress it is opened by. Text
 * with the port prefix is looked up in a fixed table; other text is taken as a path and judged by
 * the kind of file found there. On false, *why holds the reason and *out may be untouched or half
 * filled, so it must not be used.
 */
#include "device_name.h"

#include <sys/stat.h>

#include <strings.h>
#include <cerrno>
#include <cstring>

namespace qv::pcsc {

namespace {

constexpr const char kPrefix[] = "qvreader:";

struct PortEntry {
    const char* Name;
    std::int32_t Port;  // -1: opened by name
};

// The ports as the library names them.
constexpr PortEntry kPorts[] = {
    {"COM1", 1},   {"COM2", 2},    {"COM3", 3},    {"COM4", 4},
    {"QVUSB1", 5}, {"QVUSB2", -1}, {"QVUSB3", -1}, {"QVUSB4", -1},
};

// Case is ignored in the match, but PortName gets the table's spelling because DeviceOs compares
// it exactly: qvreader:com2 gives port 2 and COM2.
bool By_Port_Name(const char* name, ReaderAddress* out, std::string* why) {
    for (const PortEntry& e : kPorts) {
        if (strcasecmp(name, e.Name) != 0) continue;
        out->Port = e.Port;
        out->PortName = e.Name;
        return true;
    }
    *why = std::string("unknown port '") + name +
           "': after qvreader: name COM1 to COM4 or QVUSB1 to QVUSB4";
    return false;
}

bool By_Device(const char* path, ReaderAddress* out, std::string* why) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        *why = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    // stat follows links, so a symlink is judged by its target while Device keeps the path as
    // given.
    if (S_ISCHR(st.st_mode)) {
        // A serial reader: the library's COM1, on this device.
        out->Port = 1;
        out->PortName = "COM1";
        out->Device = {posix::DeviceKind::Serial, path};
    } else if (S_ISSOCK(st.st_mode)) {
        out->Port = 5;
        out->PortName = "QVUSB1";
        out->Device = {posix::DeviceKind::Usb, path};
    } else {
        *why = std::string(path) +
               ": neither a tty nor a packet socket (name a serial device or the USB "
               "reader's socket, or a port as qvreader:COM1)";
        return false;
    }
    out->ByDevice = true;
    return true;
}

}  // namespace

bool Parse_Device_Name(const char* deviceName, ReaderAddress* out, std::string* why) {
    if (deviceName == nullptr || *deviceName == '\0') {
        *why = "no DEVICENAME";
        return false;
    }
    *out = {};
    out->Text = deviceName;
    // sizeof counts the closing null, hence the - 1: nine characters are compared, and
    // qvreader:COM1 leaves COM1.
    if (std::strncmp(deviceName, kPrefix, sizeof kPrefix - 1) == 0)
        return By_Port_Name(deviceName + sizeof kPrefix - 1, out, why);
    if (std::strchr(deviceName, ':') != nullptr) {
        *why = std::string("'") + deviceName + "': a port is named as qvreader:COM1";
        return false;
    }
    return By_Device(deviceName, out, why);
}

bool Parse_Channel(std::uint64_t channel, ReaderAddress* out, std::string* why) {
    *out = {};
    // The limit is the largest int32_t, so the cast keeps the value and cannot yield -1, the mark
    // of a port opened by name.
    if (channel > 0x7FFFFFFFu) {
        *why = "CHANNELID " + std::to_string(channel) + " is no port number";
        return false;
    }
    out->Port = static_cast<std::int32_t>(channel);
    out->Text = "CHANNELID " + std::to_string(channel);
    return true;
}

}  // namespace qv::pcsc
