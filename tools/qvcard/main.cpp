// qvcard: read a card's ATR, send APDUs, run APDU scripts and watch the frames on the wire, on a
// reader or on the emulator.
#include "commands.h"
#include "options.h"
#include "platform.h"
#include "session.h"

namespace qvcard {

namespace {

int Run(const Options& o) {
    if (o.sim) {
        const int started = Start_Built_In_Reader(o);
        if (started >= 0) return started;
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
    Stop_Built_In_Reader();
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
