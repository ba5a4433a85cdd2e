// A member of a shared folder's group, played by an id that no account and no group uses: its
// commands run under that uid and gid with no other groups (setpriv), so no account is made.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace qv::test {

class GroupMember {
  public:
    GroupMember();
    // Why the member cannot be played here (not root, no setpriv); empty when it can.
    const std::string& Unavailable() const { return unavailable_; }
    uid_t Uid() const { return id_; }
    gid_t Gid() const { return id_; }
    // Runs a shell command as the member, in "/"; its exit status, -1 when it could not run.
    int Run(const std::string& command) const;

  private:
    std::string setpriv_;
    std::string unavailable_;
    unsigned id_ = 0;
};

// What a call did in a process of root's that has no controlling terminal (a daemon, as pcscd
// is): run in a new session, ended when it takes longer than the bound.
struct DaemonCall {
    bool Finished = false;     // false: still running when the bound was reached, and killed
    bool Result = false;       // what the call returned
    bool GotTerminal = false;  // the process had a controlling terminal afterwards
};
DaemonCall CallAsDaemon(const std::function<bool()>& call, int boundMs);

}  // namespace qv::test
