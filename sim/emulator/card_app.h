// The application of the emulated processor cards: a tiny file system and a few commands
// (see card_app_layout.h). It sees whole command APDUs; how they travel (T=0 or T=1) is the
// card's business.
#pragma once

#include <string>

#include "apdu.h"
#include "card_commands.h"
#include "rng.h"

namespace qv::emu {

class CardApp final : public CardCommands {
  public:
    // strict: an Le on a command that returns no data (UPDATE BINARY, VERIFY, SELECT asking for
    // no data) is a wrong length, as a card that reads the command's case strictly answers it.
    CardApp(const std::string& identity, std::uint64_t seed, bool strict = false);

    // Power-up: back to the MF with no EF selected. File contents are kept.
    void Reset();
    // Never returns more data than the command's Ne.
    Response Process(const CommandApdu& apdu);
    // The command in its bytes: what is not a short APDU gets 67 00.
    Bytes Execute(const std::uint8_t* command, std::size_t n) override;

    const Bytes& DataFile() const { return data_; }

  private:
    struct File {
        std::uint16_t id;
        std::uint16_t parent;  // 0 for the MF
        bool isDf;
        bool writable;
        Bytes* contents;  // null for a DF
    };
    const File* Find(std::uint16_t id) const;
    Response Select(const CommandApdu& a);
    Response ReadBinary(const CommandApdu& a);
    Response UpdateBinary(const CommandApdu& a);
    Response GetChallenge(const CommandApdu& a);
    Response Echo(const CommandApdu& a);
    Bytes Fci(const File& f) const;

    bool strict_;
    Bytes mfInfo_, identity_, data_;
    File files_[5];
    std::uint16_t currentDf_ = 0;
    const File* currentEf_ = nullptr;
    Rng rng_;
};

}  // namespace qv::emu
