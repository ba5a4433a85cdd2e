// One reader opened for the tool: the library on the Linux Os, through the wire trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"
#include "state/library.h"
#include "trace_os.h"

namespace qvcard {

// A result code with its meaning, as the public header gives it.
std::string Result(std::int32_t code);

class Session {
  public:
    explicit Session(const Options& o);
    ~Session();

    // Opens the reader and selects the slot; on failure says why, and which device was tried.
    bool Open();
    // Powers the card up; prints the ATR line (decoded when `describe`).
    bool Power_Up(bool describe);
    // Sends one APDU and prints what came back; the status word, or nullopt on failure. The
    // response data (without the status word) is appended to data when given.
    std::optional<std::uint16_t> Send(const Bytes& apdu, Bytes* data = nullptr);

    qv::Library& Lib() { return lib_; }

  private:
    unsigned Protocol();
    void Explain_Device();

    Options options_;
    TraceOs trace_;
    qv::Library lib_;
    bool opened_ = false;
};

}  // namespace qvcard
