// qvcard: read a card's ATR, send APDUs, run APDU scripts or a shell and watch the frames on
// the wire, on a reader or on the emulator.
#include <string>

#include "commands.h"
#include "options.h"
#include "platform.h"
#include "recording.h"
#include "script.h"
#include "session.h"
#include "wire_text.h"

namespace qvcard {

namespace {

int Run_Command(Session& s, const Options& o, const Script& script) {
    if (o.command == "atr") return Command_Atr(s);
    if (o.command == "apdu") return Command_Apdu(s, o.apdus);
    if (o.command == "script") return Command_Script(s, script);
    if (o.command == "shell") return Command_Shell(s);
    if (o.command == "status") return Command_Status(s);
    if (o.command == "info") return Command_Info(s);
    if (o.command == "off") return Command_Off(s);
    if (o.command == "demo") return Command_Demo(s);
    if (o.command == "watch") return Command_Watch(s, o.once, !o.plain && Output_Is_Terminal());
    return 2;
}

int Run(const Options& o) {
    // A script is read and checked whole before any reader is opened.
    Script script;
    if (o.command == "script") {
        const int status = Load_Script(o.args[0], &script);
        if (status >= 0) return status;
    }
    std::string error;
    qv::Os* os = Run_Os(o, &error);
    if (!os) return Usage_Error(error);
    if (o.command == "list") return Command_List(o, *os);
    Options opened = o;
    if (o.sim) {
        const int started = Start_Built_In_Reader(o, &opened.device);
        if (started >= 0) return started;
        opened.port = kFirstPort;
        opened.deviceGiven = true;
    }
    int status = 1;
    if (opened.deviceGiven &&
        !Use_Device(qv::kPortDirectory[Port_Entry(opened.port) - 1], opened.device, &error)) {
        status = Usage_Error(error);
    } else {
        Session s(opened, *os);
        if (s.Open()) status = Run_Command(s, o, script);
    }
    Stop_Built_In_Reader();
    return status;
}

}  // namespace

}  // namespace qvcard

int main(int argc, char** argv) {
    qvcard::Setup_Output();
    qvcard::Start_Signal_Watch();
    qvcard::Options o;
    const int status = qvcard::Parse_Options(argc, argv, &o);
    if (status >= 0) return status;
    return qvcard::Run(o);
}
