// One reader opened for the tool, reached over its own wire or through pcscd (reader_backend.h),
// and what every command shows of it: the ATR, each APDU and its response, the failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "options.h"
#include "reader_backend.h"

namespace qvcard {

class Session {
  public:
    // The reader is reached through os (the native Os, or a recording of it).
    Session(const Options& o, qv::Os& os);
    ~Session();

    // Opens the reader and selects the slot; on failure says why, and which device was tried.
    bool Open();
    ReaderBackend& Reader() { return *backend_; }

    // A feature of the wire: false, with the reason printed, where the reader lacks it.
    bool Has(WireFeature feature);
    // The slot (1 or 2) that the following commands address.
    void Select_Slot(int slot) { backend_->Select_Slot(slot); }
    int Slot() const { return backend_->Slot(); }
    // Where the card is, as messages name it: "slot 1", or a PC/SC reader's name.
    std::string Where() const { return backend_->Where(); }
    // Powers the card up; prints the ATR line (decoded when `describe`).
    bool Power_Up(bool describe);
    // Powers the card up unless this session already did so for the selected slot.
    bool Ensure_Powered();
    // Sends one APDU and prints what came back; the status word, or nullopt on failure (a
    // reader's own report included). The response data (without the status word) is appended
    // to data when given.
    std::optional<std::uint16_t> Send(const Bytes& apdu, Bytes* data = nullptr);
    // Whether 61xx is followed with GET RESPONSE and 6Cxx with the corrected Le.
    void Set_Get_Response(bool on) { options_.getResponse = on; }

    // Where the messages that follow come from (a script's "FILE:LINE"); empty for none.
    void Set_Context(const std::string& where) { context_ = where; }
    // Prints a failure: "qvcard: CONTEXT: what".
    void Fail(const std::string& what) const;

  private:
    Options options_;
    std::unique_ptr<ReaderBackend> backend_;
    bool dump_;  // a long response 16 bytes a line, for a person at a terminal
    std::string context_;
};

}  // namespace qvcard
