// The built-in emulator on a pseudo-terminal, reached as COM1.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "embedded_reader.h"
#include "firmware.h"
#include "output.h"
#include "platform.h"

namespace qvcard {

namespace {
std::unique_ptr<EmbeddedReader> reader;
std::string windir;

// A folder of the run's own under $TMPDIR (else /tmp); empty when none can be made.
std::string Make_Temp_Folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvcard-XXXXXX";
    if (!::mkdtemp(pattern.data())) return "";
    return pattern;
}
}  // namespace

int Start_Built_In_Reader(const Options& o, std::string* device) {
    qv::emu::FirmwareConfig config;
    if (!o.simCard.empty()) {
        const std::optional<qv::emu::CardProfile> card = qv::emu::ParseCardProfile(o.simCard);
        if (!card)
            return Usage_Error("--sim=" + o.simCard +
                               ": not a card; the cards are t0, t1, memory:ID and none");
        config.cards[o.slot - 1] = *card;
    }
    // The emulator starts at 9600 every time and is no reader on the machine's COM1: its
    // speed settings go to a folder of its own, never to the machine's or the user's.
    windir = Make_Temp_Folder();
    if (windir.empty()) {
        Print_Error("cannot make a temporary folder for the emulator's speed settings in " +
                    std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp"));
        return 1;
    }
    Remove_On_Signal(windir);
    ::setenv("QVREADER_WINDIR", windir.c_str(), 1);
    reader = std::make_unique<EmbeddedReader>();
    std::string error;
    if (!reader->Start(config, device, &error)) {
        Print_Error(error);
        Stop_Built_In_Reader();
        return 1;
    }
    return -1;
}

void Stop_Built_In_Reader() {
    if (reader) reader->Stop();
    reader.reset();
    if (!windir.empty()) {
        Remove_On_Signal("");
        std::error_code ec;
        std::filesystem::remove_all(windir, ec);
        windir.clear();
    }
}

}  // namespace qvcard
