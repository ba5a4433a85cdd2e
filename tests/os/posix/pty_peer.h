// The far end of a pseudo-terminal: the tty the Os opens as a COM port is its other side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/os.h"

namespace qv::test {

using Bytes = std::vector<std::uint8_t>;

class PtyPeer {
  public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool Ok() const { return master_ >= 0; }
    const std::string& TtyPath() const { return tty_; }
    int Master() const { return master_; }

    void Send(const Bytes& bytes);
    // What arrives within waitMs, up to max bytes.
    Bytes Receive(std::size_t max, int waitMs);
    // Hangs the line up for the tty side.
    void Close();

  private:
    int master_ = -1;
    std::string tty_;
};

// The rate the tty side runs at, as the kernel's termios2 holds it.
struct PeerRate {
    bool Other = false;  // set through BOTHER rather than a classic constant
    std::uint32_t Speed = 0;
};
PeerRate ReadPeerRate(int master);

// Opens a COM port as the library does: read and write, no sharing.
Handle OpenCom(Os& os, const char* name);

// Whether an open of path by an unprivileged user succeeds (from a child process when the
// tests run as root; directly otherwise).
bool UnprivilegedOpenSucceeds(const std::string& path);

}  // namespace qv::test
