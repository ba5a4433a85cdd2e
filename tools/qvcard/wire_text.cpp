/*
 * Puts port numbers, result codes and raw reply bytes into phrases for messages. Failure_Text and
 * Result share one wording, so the result code stands in a failure message whatever the reply
 * holds. Nothing is kept between calls.
 */
#include "wire_text.h"

#include <cstdio>

#include "hex.h"
#include "options.h"
#include "qvreader/qvreader.h"
#include "state/port_directory.h"
#include "status_words.h"

namespace qvcard {

int Port_Entry(int port) {
    return port >= kUsbPort ? kUsbPort : port;
}

std::string Port_Name(int port) {
    // Ports count from 1 and the directory from 0: port 2 reads entry 1. A port below 1 would read
    // ahead of the table.
    return port >= kUsbPort ? "the USB reader" : qv::kPortDirectory[port - 1].PortName;
}

std::string Result(std::int32_t code) {
    return "result " + std::to_string(code) + ": " + QV_Result_Text(code);
}

std::string Failure_Text(std::int32_t code, const std::uint8_t* reply, std::int32_t length) {
    // The status word is the reply's last two bytes; a shorter reply falls through to the hex
    // form.
    if (code == QV_STATUS_WORD && reply && length >= 2) {
        const std::uint8_t sw1 = reply[length - 2], sw2 = reply[length - 1];
        if (Is_Reader_Report(reply, static_cast<std::size_t>(length)))
            return Reader_Report_Text(sw1, sw2) + " (" + Result(code) + ")";
        char sw[8];
        std::snprintf(sw, sizeof sw, "%02X %02X", sw1, sw2);
        return std::string("the reader answered ") + sw + ": " + Status_Word_Text(sw1, sw2) +
               " (" + Result(code) + ")";
    }
    std::string s = Result(code);
    if (reply && length > 0) s += "; the reader answered " + qv::sim::ToHex(reply, length);
    return s;
}

std::string Device_Problem_After(std::int32_t result, const PortDevice& device) {
    const bool deviceMayBeAtFault =
        result == QV_OPEN_FAILED || result == QV_PORT_SETTINGS || result == QV_NO_ANSWER;
    return deviceMayBeAtFault ? Device_Problem(device.path, device.usb) : "";
}

}  // namespace qvcard
