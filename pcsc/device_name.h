// Which reader a channel names: DEVICENAME of the reader configuration, or CHANNELID.
#pragma once

#include <cstdint>
#include <string>

#include "os/posix/device_names.h"

namespace qv::pcsc {

struct ReaderAddress {
    // How the Library opens it: a port number as InitCom takes it (COM1 to COM4 by 1 to 4,
    // the first USB reader by 5 and up), or, for the other USB readers, the port's name.
    std::int32_t Port = -1;
    std::string PortName;
    // A reader named by its device file: the port's device is that file, and nothing else
    // is opened.
    bool ByDevice = false;
    posix::DevicePath Device;
    // What the configuration said, for the log and the serial number attribute.
    std::string Text;
};

// A device path (a tty, or a packet socket for the USB reader), or "qvreader:" and a port
// name (COM1 to COM4, QVUSB1 to QVUSB4). False with the reason for anything else.
bool Parse_Device_Name(const char* deviceName, ReaderAddress* out, std::string* why);
// CHANNELID alone: the InitCom port number. Taken at its full width: cut to 32 bits, a wider
// one would pass for another port.
bool Parse_Channel(std::uint64_t channel, ReaderAddress* out, std::string* why);

}  // namespace qv::pcsc
