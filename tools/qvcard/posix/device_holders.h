// Which programs hold a device, as far as /proc lets this user see.
#pragma once

#include <string>
#include <vector>

namespace qvcard {

struct DeviceHolder {
    long pid = 0;
    std::string name;  // the program's name (/proc/PID/comm), shown safely
};

// The program that holds the lock on the device (/proc/locks), the way every user of a serial
// port here locks it; where none does, every other program with it open (/proc/*/fd).
// *locked says which of the two the list is.
std::vector<DeviceHolder> Device_Holders(const std::string& path, bool* locked);

// "pcscd (pid 812)", "a (pid 1), b (pid 2)"; empty for none.
std::string Holders_Text(const std::vector<DeviceHolder>& holders);

}  // namespace qvcard
