// qvcard: read a card's ATR, send APDUs, run APDU scripts and watch the frames on the wire, on a
// reader or on the emulator.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "embedded_reader.h"
#include "firmware.h"
#include "options.h"
#include "session.h"

namespace qvcard {

namespace {

int Run(const Options& o) {
    std::unique_ptr<EmbeddedReader> reader;
    std::string windir;
    if (o.sim) {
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
            return 1;
        }
        windir = tmpl;
        ::setenv("QVREADER_WINDIR", windir.c_str(), 1);
    }
    int status = 1;
    {
        Options opened = o;
        if (o.sim) opened.port = 1;
        Session s(opened);
        if (s.Open()) {
            if (o.command == "atr")
                status = Command_Atr(s);
            else if (o.command == "apdu")
                status = Command_Apdu(s, o.apdus);
            else if (o.command == "script")
                status = Command_Script(s, o.args);
            else if (o.command == "status")
                status = Command_Status(s);
            else if (o.command == "info")
                status = Command_Info(s);
            else if (o.command == "off")
                status = Command_Off(s);
            else if (o.command == "demo")
                status = Command_Demo(s);
        }
    }
    if (reader) reader->Stop();
    if (!windir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(windir, ec);
    }
    return status;
}

}  // namespace

}  // namespace qvcard

int main(int argc, char** argv) {
    qvcard::Options o;
    const int status = qvcard::Parse_Options(argc, argv, &o);
    if (status >= 0) return status;
    return qvcard::Run(o);
}
