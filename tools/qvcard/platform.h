// What qvcard does differently on each platform: the built-in emulator (it needs a
// pseudo-terminal, so Linux alone has it) and how a port number becomes a device.
#pragma once

#include "options.h"
#include "state/port_directory.h"

namespace qvcard {

// For --sim and demo: starts the emulator behind COM1 and keeps the speed settings away from
// the user's. -1 to go on, or the exit status when it cannot be had.
int Start_Built_In_Reader(const Options& o);
// Stops it and removes what it made; nothing when none was started.
void Stop_Built_In_Reader();

// After a failed open: the device behind the port, and how to point it elsewhere.
void Explain_Device(const qv::PortDirectoryEntry& entry, int slot);

// The usage text's paragraph on devices.
const char* Devices_Help();

}  // namespace qvcard
