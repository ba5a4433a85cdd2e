/*
 * Plays the reader's end of the vicc protocol over one loopback TCP connection. The sockets are
 * non-blocking, but PowerUp and Transmit block their caller: each fixes one deadline and hands it
 * through Send, Receive and ReadExactly down to WaitFor. When an exchange fails, Drop closes conn_
 * and clears powered_, so a false result leaves the slot empty. Listen and then Accept have to
 * come first, as without a connection both calls return false at once.
 */
#include "vicc_card.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "monotonic_clock.h"

namespace qv::simtool {

namespace {

using qv::emu::Bytes;

constexpr std::uint8_t kPowerOff = 0, kPowerOn = 1, kReset = 2, kGetAtr = 4;
// No answer of a short APDU, nor an ATR, comes near this; more is a broken peer.
constexpr std::size_t kMaxMessage = 4096;

// Waits for the events on fd until the deadline; false when it passed first or fd failed.
bool WaitFor(int fd, short events, std::uint64_t deadlineUs) {
    for (;;) {
        // The time left is worked out afresh on each pass, so a signal that interrupts poll does
        // not lengthen the wait.
        const std::uint64_t now = MonotonicUs();
        if (now >= deadlineUs) return false;
        pollfd p{fd, events, 0};
        // Rounded up to whole milliseconds: 1500 us left gives 2, and 300 us gives 1. Rounding
        // down would give poll a zero timeout in the last millisecond and make this loop spin.
        const auto leftMs = static_cast<int>((deadlineUs - now + 999) / 1000);
        const int n = poll(&p, 1, leftMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A hang-up or error also counts as ready, so that the caller's next send or recv meets it
        // and drops the connection with the right reason.
        if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

Bytes Framed(const Bytes& data) {
    // High byte first: 300 bytes of data are headed 01 2C, and the one-byte control 4 goes out as
    // 00 01 04.
    Bytes m = {static_cast<std::uint8_t>(data.size() >> 8),
               static_cast<std::uint8_t>(data.size() & 0xFF)};
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

}  // namespace

ViccCard::~ViccCard() {
    if (conn_ >= 0) close(conn_);
    if (listen_ >= 0) close(listen_);
}

bool ViccCard::Listen(std::string* error) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return *error = std::string("socket: ") + std::strerror(errno), false;
    const int on = 1;
    // Lets a restarted emulator bind the port again while connections of the earlier run are still
    // in TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    // Loopback only: the card is this machine's own process, never a peer on the network.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 1) != 0) {
        *error = "slot " + std::to_string(slot_) + ": vicc port 127.0.0.1:" +
                 std::to_string(port_) + ": " + std::strerror(errno) +
                 " (give another port: --card" + std::to_string(slot_) + " vicc:PORT)";
        return false;
    }
    // For port 0 the system has picked a number by now; it is read back so that Port() and the
    // messages give the real one.
    socklen_t len = sizeof addr;
    if (getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
    return true;
}

void ViccCard::Accept() {
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (conn_ >= 0) {
        std::fprintf(stderr, "qvreader-sim: slot %d already has its vicc; a second one refused\n",
                     slot_);
        // The second connection is accepted and then closed, because left in the queue it would
        // keep the listener readable.
        close(fd);
        return;
    }
    const int on = 1;
    // PowerUp sends two small messages in a row; without this the second could be held back until
    // the first is acknowledged, using up the deadline.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    conn_ = fd;
    powered_ = false;
    std::fprintf(stderr, "qvreader-sim: slot %d: vicc connected on port %u\n", slot_,
                 static_cast<unsigned>(port_));
}

void ViccCard::OnIdleReadable() {
    std::uint8_t b;
    // One byte is enough to decide: zero means the peer closed, and a byte present means it spoke.
    // EAGAIN and EINTR leave the connection as it was.
    const ssize_t n = recv(conn_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    Drop(n == 0 ? "vicc closed the connection" : "vicc spoke unasked");
}

void ViccCard::Drop(const char* why) {
    if (conn_ < 0) return;
    close(conn_);
    conn_ = -1;
    powered_ = false;
    std::fprintf(stderr, "qvreader-sim: slot %d: %s; the slot is empty until a vicc connects\n",
                 slot_, why);
}

std::uint64_t ViccCard::Deadline() const {
    // The bound is in milliseconds and the clock in microseconds: a wait of 1000 ms ends 1,000,000
    // us from now.
    return MonotonicUs() + waitMs_ * 1000;
}

bool ViccCard::Send(const Bytes& message, std::uint64_t deadlineUs) {
    const Bytes m = Framed(message);
    std::size_t sent = 0;
    // send may take only part of the message, so the loop goes on from sent. A Drop inside sets
    // conn_ to -1, which ends the loop and makes the result false.
    while (conn_ >= 0 && sent < m.size()) {
        // Without MSG_NOSIGNAL, writing to a connection vicc has closed would raise SIGPIPE, which
        // by default ends the process.
        const ssize_t n = send(conn_, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(conn_, POLLOUT, deadlineUs)) Drop("vicc takes nothing in");
        } else {
            Drop("the connection to vicc failed");
        }
    }
    return conn_ >= 0;
}

bool ViccCard::ReadExactly(std::uint8_t* to, std::size_t n, std::uint64_t deadlineUs) {
    std::size_t got = 0;
    // TCP keeps no message boundaries, so an answer may come in pieces; the one deadline covers
    // them all. For n of 0 nothing is read and the result is true.
    while (got < n) {
        const ssize_t r = recv(conn_, to + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r == 0) {
            Drop("vicc closed the connection");
            return false;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!WaitFor(conn_, POLLIN, deadlineUs)) {
                const std::string why = "vicc gave no answer within " + std::to_string(waitMs_) +
                                        " ms (a mute card)";
                Drop(why.c_str());
                return false;
            }
        } else {
            Drop("the connection to vicc failed");
            return false;
        }
    }
    return true;
}

bool ViccCard::Receive(Bytes* message, std::uint64_t deadlineUs) {
    std::uint8_t head[2];
    if (!ReadExactly(head, 2, deadlineUs)) return false;
    const std::size_t n = std::size_t{head[0]} << 8 | head[1];
    // Checked before the resize, so a bad length allocates nothing. The body is still unread at
    // this point and would be taken for the next header, hence the Drop; exactly 4096 passes.
    if (n > kMaxMessage) {
        Drop("vicc sent an answer longer than any card's");
        return false;
    }
    message->resize(n);
    return ReadExactly(message->data(), n, deadlineUs);
}

bool ViccCard::PowerUp(Bytes* atr) {
    if (conn_ < 0) return false;
    const std::uint64_t deadline = Deadline();
    // A card already powered gets a reset instead of a power on. No answer is read for that
    // control, only for the ATR request after it.
    if (!Send({powered_ ? kReset : kPowerOn}, deadline) || !Send({kGetAtr}, deadline) ||
        !Receive(atr, deadline))
        return false;
    // Set only once the ATR is in; on a failed exchange Drop has cleared it, so the next vicc
    // starts with a power on.
    powered_ = true;
    return true;
}

void ViccCard::PowerDown() {
    // Nothing is read back after a power off.
    if (conn_ >= 0 && powered_) Send({kPowerOff}, Deadline());
    powered_ = false;
}

bool ViccCard::Transmit(const Bytes& command, Bytes* response) {
    if (conn_ < 0) return false;
    if (command.size() < 2) {
        // vicc would take one byte for a control, and none for nothing at all: the reader
        // answers for it, as a card answers a command too short to be one.
        *response = {0x67, 0x00};
        // 67 00 is the ISO 7816 status for a wrong length. It counts as a successful exchange, and
        // the connection is not touched.
        return true;
    }
    const std::uint64_t deadline = Deadline();
    // When this is false, *response may already have been resized and partly filled, so it holds
    // no answer.
    return Send(command, deadline) && Receive(response, deadline);
}

}  // namespace qv::simtool
