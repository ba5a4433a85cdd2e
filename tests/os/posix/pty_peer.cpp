/*
 * Plays the device at the far end of a serial line by holding the master side of a
 * pseudo-terminal. The constructor opens the master and keeps the path of the tty side, which a
 * test can then have opened as a COM port. Send and Receive move bytes through the non-blocking
 * master, and closing it is what the tty side sees as a hang-up.
 */
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace qv::test {

PtyPeer::PtyPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    // The tty side cannot be opened until grantpt and unlockpt have succeeded, in that order.
    const char* name =
        ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 ? ::ptsname(master_) : nullptr;
    if (name == nullptr) {
        Close();
        return;
    }
    tty_ = name;
    // Lets the unprivileged open reach the exclusive-mode check rather than fail on rights.
    ::chmod(tty_.c_str(), 0666);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPeer::~PtyPeer() {
    Close();
}

void PtyPeer::Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

Bytes PtyPeer::Receive(std::size_t max, int waitMs) {
    Bytes got;
    // One deadline covers the whole call, so bytes that trickle in do not extend the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (got.size() < max) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        std::uint8_t chunk[256];
        const std::size_t want = std::min(sizeof chunk, max - got.size());
        const ssize_t n = ::read(master_, chunk, want);
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

void PtyPeer::Close() {
    if (master_ >= 0) ::close(master_);
    // With -1 stored, the destructor can call this again after a test has hung up.
    master_ = -1;
}

Handle OpenCom(Os& os, const char* name) {
    return os.CreateFileA(name, kGenericRead | kGenericWrite, 0, kOpenExisting, 0);
}

bool UnprivilegedOpenSucceeds(const std::string& path) {
    auto tryOpen = [&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    // Root passes the exclusive-mode check, so the attempt has to come from a child that has given
    // up its rights.
    if (::geteuid() != 0) return tryOpen();
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // The group goes first, because after setuid the process may no longer change it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(tryOpen() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qv::test
