/*
 * Finds the processes that hold a file by comparing device and inode numbers, so the path they
 * opened it under does not matter. Device_Holders first takes the pids from the kernel's lock
 * table and searches the open descriptors of other processes only when no lock matches. It then
 * drops repeated pids and looks up a name for each, which Holders_Text turns into a phrase for
 * messages. The result is a snapshot: a process may end or let go at any time.
 */
#include "device_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qvcard {

namespace {

// /proc is read as outside input: bounded, whatever the machine runs.
constexpr int kLockLinesLimit = 100000;
// Counted over all processes together, not for each one.
constexpr int kFdLookLimit = 200000;
constexpr std::size_t kHoldersShown = 4;

// An inode number is unique only within its filesystem, so the device number must match too.
bool Same_File(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A process can set its own name to any bytes, so control and non-ASCII bytes become '?' before it
// reaches a terminal. One that has ended meanwhile is "a program".
std::string Program_Name(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty()) return "a program";
    if (name.size() > 32) name.resize(32);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return name;
}

// The pids of the locks on the file: "1: FLOCK  ADVISORY  WRITE 812 00:19:6 0 EOF", the
// file given as its device's major:minor in hex and its inode.
std::vector<long> Lock_Holders(const struct stat& device) {
    std::vector<long> pids;
    std::ifstream locks("/proc/locks");
    std::string line;
    for (int n = 0; n < kLockLinesLimit && std::getline(locks, line); ++n) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // The leading number is skipped and not counted, hence 7. In the example above 00:19 is
        // read as hex, giving major 0 and minor 25, then inode 6.
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid,
                        &major, &minor, &inode) != 7)
            continue;
        // A lock owned by an open file description is listed with pid -1 and names no process.
        if (pid > 0 && major == major(device.st_dev) && minor == minor(device.st_dev) &&
            inode == device.st_ino)
            pids.push_back(pid);
    }
    return pids;
}

// Every other process with the file open, among those this user may look into.
std::vector<long> Open_Holders(const struct stat& device) {
    std::vector<long> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    const long self = static_cast<long>(::getpid());
    int looked = 0;
    while (const dirent* p = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        // Only names that are numbers throughout are processes: "self" converts to 0 and is passed
        // over.
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* d = ::opendir(fds.c_str());
        if (!d) continue;
        while (const dirent* f = ::readdir(d)) {
            if (f->d_name[0] == '.' || ++looked > kFdLookLimit) continue;
            struct stat st {};
            // stat follows the descriptor's link to the open file itself; one match is enough to
            // list the process.
            if (::stat((fds + "/" + f->d_name).c_str(), &st) == 0 && Same_File(st, device)) {
                pids.push_back(pid);
                break;
            }
        }
        ::closedir(d);
        if (looked > kFdLookLimit) break;
    }
    ::closedir(proc);
    return pids;
}

}  // namespace

std::vector<DeviceHolder> Device_Holders(const std::string& path, bool* locked) {
    std::vector<DeviceHolder> holders;
    struct stat device {};
    *locked = false;
    if (::stat(path.c_str(), &device) != 0) return holders;
    std::vector<long> pids = Lock_Holders(device);
    *locked = !pids.empty();
    if (pids.empty()) pids = Open_Holders(device);
    for (long pid : pids) {
        // One process can hold several locks on the same file but is listed once.
        bool seen = false;
        for (const DeviceHolder& h : holders) seen = seen || h.pid == pid;
        if (!seen) holders.push_back({pid, Program_Name(pid)});
    }
    return holders;
}

std::string Holders_Text(const std::vector<DeviceHolder>& holders) {
    std::string s;
    for (std::size_t i = 0; i < holders.size() && i < kHoldersShown; ++i)
        s += (i ? ", " : "") + holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
    // Six holders are shown as the first four and " and 2 more".
    if (holders.size() > kHoldersShown)
        s += " and " + std::to_string(holders.size() - kHoldersShown) + " more";
    return s;
}

}  // namespace qvcard
