// One reader opened for the tool: the library on the native Os, through the wire trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"
#include "platform.h"
#include "state/library.h"
#include "trace_os.h"

namespace qvcard {

// The port's row in the port directory (1-8), and its name for people ("COM2", "the USB
// reader").
int Port_Entry(int port);
std::string Port_Name(int port);
// "result 133: the device cannot be opened": a result code with its meaning.
std::string Result(std::int32_t code);
// What a failed call tells: the reader's own report when the reply is one, the status word
// otherwise, always with the result code and its meaning.
std::string Failure_Text(std::int32_t code, const std::uint8_t* reply, std::int32_t length);
// What is seen to be wrong with a port's device after an open failed with result: asked only
// for the results a device can cause (it does not open, it is no serial port, no reader
// answers on it); empty when nothing is seen.
std::string Device_Problem_After(std::int32_t result, const PortDevice& device);

class Session {
  public:
    // The reader is reached through os (the native Os, or a recording of it).
    Session(const Options& o, qv::Os& os);
    ~Session();

    // Opens the reader and selects the slot; on failure says why, and which device was tried.
    bool Open();
    // The slot (1 or 2) that the following commands address.
    void Select_Slot(int slot);
    int Slot() const { return slot_; }
    // The slot this session powered up last, 0 for none: the one the reader's card status
    // reply is about.
    int Powered_Slot() const { return poweredSlot_; }
    // Powers the selected slot's card up; prints the ATR line (decoded when `describe`).
    bool Power_Up(bool describe);
    // Powers the card up unless this session already did so for the selected slot.
    bool Ensure_Powered();
    // Sends one APDU and prints what came back; the status word, or nullopt on failure (a
    // reader's own report included). The response data (without the status word) is appended
    // to data when given.
    std::optional<std::uint16_t> Send(const Bytes& apdu, Bytes* data = nullptr);
    // The card is powered down: the slot is no longer known to be powered.
    void Forget_Power() { poweredSlot_ = 0; }

    // Where the messages that follow come from (a script's "FILE:LINE"); empty for none.
    void Set_Context(const std::string& where) { context_ = where; }
    // A failed reader command whose reply the call does not hand out: with the status word the
    // library kept for a 255, as Failure_Text gives it.
    std::string Reader_Failure(std::int32_t code);
    // Prints a failure: "qvcard: CONTEXT: what".
    void Fail(const std::string& what) const;

    qv::Library& Lib() { return lib_; }

  private:
    unsigned Protocol();
    // Which device the port is, and what is seen to be wrong with it.
    void Explain_Device(std::int32_t result);

    Options options_;
    TraceOs trace_;
    qv::Library lib_;
    bool opened_ = false;
    int slot_ = 1;
    int poweredSlot_ = 0;
    std::string context_;
};

}  // namespace qvcard
