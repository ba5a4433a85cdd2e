/*
 * Accepts hosts on a Unix packet socket and turns each host's packets into whole frames, stamped
 * with a modelled USB arrival time. One index across conns_, assemblers_ and packetAtUs_ is one
 * host, so Accept appends to all three and Drop erases from all three. Receive only reports a gone
 * host through *closed; the caller has to Drop it.
 */
#include "usb_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::simtool {

UsbListener::~UsbListener() {
    Close();
}

bool UsbListener::Open(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // Equal length is refused too, since the copy below takes the terminating NUL: with Linux's
    // 108-byte sun_path, 107 characters is the longest path.
    if (path.size() >= sizeof addr.sun_path) return *error = "socket path too long: " + path, false;
    struct stat st {};
    // lstat does not follow a symlink, so a link to a socket is refused rather than removed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return *error = path + " exists and is not a socket", false;
        unlink(path.c_str());  // left behind by an earlier run
    }
    listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return *error = std::string("socket: ") + std::strerror(errno), false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 4) != 0)
        return *error = path + ": " + std::strerror(errno), false;
    struct stat made {};
    if (stat(path.c_str(), &made) == 0) made_ = {made.st_dev, made.st_ino};
    path_ = path;
    return true;
}

int UsbListener::Accept() {
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    conns_.push_back(fd);
    assemblers_.emplace_back();
    packetAtUs_.push_back(0);
    return fd;
}

bool UsbListener::Receive(int fd, std::uint64_t nowUs, qv::emu::Bytes* frame,
                          std::uint64_t* heardUs, bool* closed) {
    *closed = false;
    std::size_t i = 0;
    while (i < conns_.size() && conns_[i] != fd)
        ++i;
    if (i == conns_.size()) return false;
    std::uint8_t packet[64];
    const ssize_t n = recv(fd, packet, sizeof packet, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        *closed = true;
        return false;
    }
    // Nothing is waiting: the connection stays and no bus time is charged.
    if (n < 0) return false;
    // The socket passes the host's packets at once; the bus takes one a frame.
    packetAtUs_[i] = std::max(nowUs, packetAtUs_[i] + kUsbFrameUs);
    *heardUs = packetAtUs_[i];
    // Each packet has already been charged its bus time, whether or not it ends a frame: three
    // read at 5000 on a long idle link count as taken at 5000, 6000 and 7000, and the frame is
    // heard at 7000.
    if (assemblers_[i].Add(packet, static_cast<std::size_t>(n)) !=
        qv::emu::PacketAssembler::Result::Frame)
        return false;
    *frame = assemblers_[i].Take();
    return true;
}

void UsbListener::Drop(int fd) {
    for (std::size_t i = 0; i < conns_.size(); ++i) {
        if (conns_[i] != fd) continue;
        close(fd);
        conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
        assemblers_.erase(assemblers_.begin() + static_cast<std::ptrdiff_t>(i));
        packetAtUs_.erase(packetAtUs_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void UsbListener::Close() {
    while (!conns_.empty())
        Drop(conns_.back());
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
    // Only the socket this listener made goes: another may stand in its place by now.
    struct stat now {};
    if (!path_.empty() && lstat(path_.c_str(), &now) == 0 && now.st_dev == made_.first &&
        now.st_ino == made_.second)
        unlink(path_.c_str());
    // With path_ empty and listen_ at -1, the destructor's Close after an explicit one does
    // nothing.
    path_.clear();
}

}  // namespace qv::simtool
