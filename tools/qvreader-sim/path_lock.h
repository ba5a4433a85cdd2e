// The claim of a running emulator on its path: a lock file beside it (PATH.lock) that holds
// the process id and stays locked for as long as the emulator runs, so that a second one on
// the same path is refused instead of taking the path over.
#pragma once

#include <string>

namespace qv::simtool {

class PathLock {
  public:
    ~PathLock();
    // False with a message when another emulator holds the path, or the lock cannot be made.
    bool Acquire(const std::string& path, std::string* error);
    void Release();

  private:
    int fd_ = -1;
    std::string lockPath_;
};

}  // namespace qv::simtool
