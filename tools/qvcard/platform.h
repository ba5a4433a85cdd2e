// What qvcard does differently on each platform: the built-in emulator (it needs a
// pseudo-terminal, so Linux alone has it), how a port becomes a device and what can be seen
// of it, the terminal the shell reads, and the signals that end a run.
#pragma once

#include <string>

#include "options.h"
#include "state/port_directory.h"

namespace qvcard {

// For --sim and demo: starts the emulator, whose line *device receives, and keeps its speed
// settings in a folder of the run's own (removed by Stop_Built_In_Reader, or by a signal).
// -1 to go on, or the exit status when it cannot be had.
int Start_Built_In_Reader(const Options& o, std::string* device);
// Stops it and removes what it made; nothing when none was started.
void Stop_Built_In_Reader();

// The device a port's directory entry stands for on this machine.
struct PortDevice {
    std::string path;     // empty when there is none (a setting set but empty)
    std::string setting;  // what moves it ("QVREADER_COM1"); empty where nothing does
    bool settingGiven = false;
    bool usb = false;
};
PortDevice Find_Device(const qv::PortDirectoryEntry& entry);
// --device: the entry's device for this run. False with *error where the platform has no
// such choice.
bool Use_Device(const qv::PortDirectoryEntry& entry, const std::string& path, std::string* error);
// Whether anything stands at the device's path; true where that cannot be told without opening.
bool Device_Exists(const PortDevice& device);
// What stands in the way of opening path as a serial port or, when usb, as the USB reader:
// missing, not the right kind of file, permission denied (with the group that would grant
// it), or busy. Empty when nothing is seen to be wrong with it.
std::string Device_Problem(const std::string& path, bool usb);
// The usage text's paragraph on devices.
const char* Devices_Help();

// Standard output line by line, whatever it is connected to, so that results and messages
// keep their order on one pipe.
void Setup_Output();
// The shell's input: a person at a terminal, or lines from elsewhere.
bool Input_Is_Terminal();
// One line typed at the prompt, with line editing and the session's history; false at the
// end of input. *tooLong when more was typed than a line holds (kLineLimit): the line is then
// not the one typed and is not to be carried out.
bool Read_Terminal_Line(const std::string& prompt, std::string* line, bool* tooLong);

// Ends the run on SIGINT, SIGTERM or SIGHUP (where there are such) with 128 + the signal,
// after removing the folder given to Remove_On_Signal and putting the terminal back. Called
// first, before any other thread starts.
void Start_Signal_Watch();
void Remove_On_Signal(const std::string& folder);

}  // namespace qvcard
