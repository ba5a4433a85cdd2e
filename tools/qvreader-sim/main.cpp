// qvreader-sim: the reader emulator as a process, behind a pseudo-terminal or a packet
// socket, in real time; or the reader's side of a recording played back there.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "monotonic_clock.h"
#include "options.h"
#include "output_queue.h"
#include "path_lock.h"
#include "pty_line.h"
#include "responder.h"
#include "usb_listener.h"

namespace {

using qv::emu::Bytes;
using qv::simtool::MonotonicUs;

int SignalFd() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&set, s);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// False when the process is to end.
bool OnSignal(int sfd, qv::simtool::Responder& reader) {
    signalfd_siginfo si{};
    while (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGUSR1 || si.ssi_signo == SIGUSR2) {
            reader.OnCardSignal(si.ssi_signo == SIGUSR1 ? 1 : 2);
        } else {
            return false;
        }
    }
    return true;
}

int Run(const qv::simtool::Options& o) {
    std::string error;
    std::unique_ptr<qv::simtool::Responder> reader =
        o.replayPath.empty() ? qv::simtool::Make_Emulator(o, &error)
                             : qv::simtool::Make_Replay(o, &error);
    if (!reader) {
        std::fprintf(stderr, "qvreader-sim: %s\n", error.c_str());
        return o.replayPath.empty() ? 1 : 2;
    }
    const int sfd = SignalFd();
    if (sfd < 0) {
        std::perror("qvreader-sim: signals");
        return 1;
    }
    const std::uint64_t t0 = MonotonicUs();
    auto now = [t0] { return MonotonicUs() - t0 + 1'000'000; };
    const bool serial = !o.serialPath.empty();
    const std::string& path = serial ? o.serialPath : o.usbPath;
    // Held until the link or socket is gone again: declared before them, it outlives them.
    qv::simtool::PathLock lock;
    if (!lock.Acquire(path, &error)) {
        std::fprintf(stderr, "qvreader-sim: %s\n", error.c_str());
        return 1;
    }
    qv::simtool::PtyLine pty;
    qv::simtool::UsbListener usb;
    qv::simtool::OutputQueue queue;
    if (serial ? !pty.Open(o.serialPath, &error) : !usb.Open(o.usbPath, &error)) {
        std::fprintf(stderr, "qvreader-sim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "qvreader-sim: reader on %s (pid %d)\n", path.c_str(),
                 static_cast<int>(getpid()));
    std::uint64_t hostLineFreeUs = 0;  // when the host's bytes so far have all arrived
    bool running = true;
    while (running && !reader->Done()) {
        const std::int64_t waitUs = queue.Flush(now());
        std::vector<pollfd> fds = {{sfd, POLLIN, 0},
                                   {serial ? pty.Master() : usb.Listener(), POLLIN, 0}};
        for (int c : usb.Connections())
            fds.push_back({c, POLLIN, 0});
        const std::size_t ownFrom = fds.size();
        reader->Watch(fds);
        // Woken to the microsecond: each byte leaves when the line would carry it, not at the
        // next whole millisecond.
        timespec wait{waitUs / 1'000'000, static_cast<long>(waitUs % 1'000'000) * 1000};
        if (ppoll(fds.data(), fds.size(), waitUs < 0 ? nullptr : &wait, nullptr) < 0) continue;
        if (fds[0].revents) running = OnSignal(sfd, *reader);
        reader->OnReady(fds, ownFrom);
        if (serial && (fds[1].revents & POLLIN)) {
            std::uint8_t buf[512];
            ssize_t n;
            while ((n = read(pty.Master(), buf, sizeof buf)) > 0) {
                std::uint32_t baud = 0;
                if (!pty.HostBaud(&baud) || baud == 0) baud = reader->LineBaud(now());
                // The pseudo-terminal hands the host's bytes over at once; a line carries them
                // at ten bits a byte, so they are heard when the last would have arrived.
                const std::uint64_t heard = std::max(now(), hostLineFreeUs) +
                                            static_cast<std::uint64_t>(n) * 10'000'000ull / baud;
                hostLineFreeUs = heard;
                for (const auto& b :
                     reader->OnHostBytes(heard, buf, static_cast<std::size_t>(n), baud))
                    queue.AddSerial(pty.Master(), b);
            }
        }
        if (!serial && (fds[1].revents & POLLIN)) usb.Accept();
        for (std::size_t i = 2; i < ownFrom; ++i) {
            if (!fds[i].revents) continue;
            Bytes frame;
            bool closed = false;
            std::uint64_t heard = 0;
            if (usb.Receive(fds[i].fd, now(), &frame, &heard, &closed)) {
                for (const auto& b : reader->OnHostBytes(heard, frame.data(), frame.size(), 0)) {
                    if (reader->RawPackets())
                        queue.AddPacket(fds[i].fd, b);
                    else
                        queue.AddUsb(fds[i].fd, b);
                }
            }
            if (closed) {
                queue.Forget(fds[i].fd);
                usb.Drop(fds[i].fd);
            }
        }
        reader->AfterTurn();
    }
    const int status = reader->Finish();
    std::fprintf(stderr, "qvreader-sim: ending\n");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    qv::simtool::Options o;
    std::string error;
    if (!qv::simtool::ParseOptions(argc, argv, &o, &error)) {
        std::fprintf(stderr, "qvreader-sim: %s\n", error.c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(qv::simtool::HelpText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("qvreader-sim %s\n", QV_VERSION);
        return 0;
    }
    return Run(o);
}
