// The built-in emulator on a pseudo-terminal, reached as COM1 through QVREADER_COM1.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "embedded_reader.h"
#include "firmware.h"
#include "platform.h"

namespace qvcard {

namespace {
std::unique_ptr<EmbeddedReader> reader;
std::string windir;
}  // namespace

int Start_Built_In_Reader(const Options& o) {
    qv::emu::FirmwareConfig config;
    if (!o.simCard.empty()) {
        const std::optional<qv::emu::CardProfile> card = qv::emu::ParseCardProfile(o.simCard);
        if (!card) return Usage_Error("unknown card for --sim: " + o.simCard);
        config.cards[o.slot == 0 ? 0 : 1] = *card;
    }
    reader = std::make_unique<EmbeddedReader>();
    std::string path, error;
    if (!reader->Start(config, &path, &error)) {
        std::fprintf(stderr, "qvcard: %s\n", error.c_str());
        return 1;
    }
    ::setenv("QVREADER_COM1", path.c_str(), 1);
    // The emulator starts at 9600 every time and is no reader on the machine's COM1: its
    // speed settings go to a folder of its own, never to the machine's or the user's.
    char tmpl[] = "/tmp/qvcard-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        std::fprintf(stderr,
                     "qvcard: cannot make a temporary folder for the emulator's "
                     "speed settings in /tmp\n");
        reader->Stop();
        reader.reset();
        return 1;
    }
    windir = tmpl;
    ::setenv("QVREADER_WINDIR", windir.c_str(), 1);
    return -1;
}

void Stop_Built_In_Reader() {
    if (reader) reader->Stop();
    reader.reset();
    if (!windir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(windir, ec);
        windir.clear();
    }
}

}  // namespace qvcard
