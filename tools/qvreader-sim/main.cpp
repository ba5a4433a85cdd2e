// qvreader-sim: the reader emulator as a process, behind a pseudo-terminal or a packet
// socket, in real time.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "options.h"
#include "output_queue.h"
#include "path_lock.h"
#include "pty_line.h"
#include "usb_listener.h"
#include "vicc_card.h"

namespace {

using qv::emu::Bytes;

std::uint64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

int SignalFd() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&set, s);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Whether each slot holds its card, as the firmware is told: a person's hand (SIGUSR1 and
// SIGUSR2), and for a vicc slot whether vicc is connected. Told on a change only, so that a
// removal fault keeps its window.
class Presence {
  public:
    Presence(qv::emu::Firmware& fw, const std::unique_ptr<qv::simtool::ViccCard> (&vicc)[2])
        : fw_(fw), vicc_(vicc) {
        Update();
    }
    void Toggle(int slot) {
        hand_[slot - 1] = !hand_[slot - 1];
        std::fprintf(stderr, "qvreader-sim: slot %d %s\n", slot,
                     hand_[slot - 1] ? "holds its card again" : "is empty");
        Update();
    }
    void Update() {
        for (int i = 0; i < 2; ++i) {
            const bool in = hand_[i] && (!vicc_[i] || vicc_[i]->Connected());
            if (in != told_[i]) fw_.SetPresent(i + 1, in);
            told_[i] = in;
        }
    }

  private:
    qv::emu::Firmware& fw_;
    const std::unique_ptr<qv::simtool::ViccCard> (&vicc_)[2];
    bool hand_[2] = {true, true};
    bool told_[2] = {true, true};
};

// False when the process is to end.
bool OnSignal(int sfd, Presence& presence) {
    signalfd_siginfo si{};
    while (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGUSR1 || si.ssi_signo == SIGUSR2) {
            presence.Toggle(si.ssi_signo == SIGUSR1 ? 1 : 2);
        } else {
            return false;
        }
    }
    return true;
}

int Run(qv::simtool::Options o) {
    const int sfd = SignalFd();
    if (sfd < 0) {
        std::perror("qvreader-sim: signals");
        return 1;
    }
    std::string error;
    std::unique_ptr<qv::simtool::ViccCard> vicc[2];
    for (int i = 0; i < 2; ++i) {
        if (!o.vicc[i].used) continue;
        vicc[i] = std::make_unique<qv::simtool::ViccCard>(i + 1, o.vicc[i].port, o.viccWaitMs);
        if (!vicc[i]->Listen(&error)) {
            std::fprintf(stderr, "qvreader-sim: %s\n", error.c_str());
            return 1;
        }
        o.firmware.cards[i].external = vicc[i].get();
        std::fprintf(stderr, "qvreader-sim: slot %d waits for vicc on 127.0.0.1 port %u\n", i + 1,
                     static_cast<unsigned>(vicc[i]->Port()));
    }
    qv::emu::Firmware fw(o.firmware);
    Presence presence(fw, vicc);
    const std::uint64_t t0 = MonotonicUs();
    auto now = [t0] { return MonotonicUs() - t0 + 1'000'000; };
    if (o.trace) {
        fw.SetTrace([](std::uint64_t at, std::string_view what, const Bytes& b) {
            std::fprintf(stderr, "%12.3f ms  %-8.*s %s\n", static_cast<double>(at) / 1000.0,
                         static_cast<int>(what.size()), what.data(), qv::emu::ToHex(b).c_str());
        });
    }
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
    while (running) {
        const std::int64_t waitUs = queue.Flush(now());
        std::vector<pollfd> fds = {{sfd, POLLIN, 0},
                                   {serial ? pty.Master() : usb.Listener(), POLLIN, 0}};
        for (int c : usb.Connections())
            fds.push_back({c, POLLIN, 0});
        const std::size_t viccFrom = fds.size();
        for (const auto& v : vicc) {
            if (!v) continue;
            fds.push_back({v->Listener(), POLLIN, 0});
            if (v->Connected()) fds.push_back({v->Connection(), POLLIN, 0});
        }
        // Woken to the microsecond: each byte leaves when the line would carry it, not at the
        // next whole millisecond.
        timespec wait{waitUs / 1'000'000, static_cast<long>(waitUs % 1'000'000) * 1000};
        if (ppoll(fds.data(), fds.size(), waitUs < 0 ? nullptr : &wait, nullptr) < 0) continue;
        if (fds[0].revents) running = OnSignal(sfd, presence);
        for (std::size_t i = viccFrom; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            for (const auto& v : vicc) {
                if (v && fds[i].fd == v->Listener()) v->Accept();
                if (v && fds[i].fd == v->Connection()) v->OnIdleReadable();
            }
        }
        presence.Update();
        if (serial && (fds[1].revents & POLLIN)) {
            std::uint8_t buf[512];
            ssize_t n;
            while ((n = read(pty.Master(), buf, sizeof buf)) > 0) {
                std::uint32_t baud = 0;
                if (!pty.HostBaud(&baud) || baud == 0) baud = fw.LineBaud(now());
                // The pseudo-terminal hands the host's bytes over at once; a line carries them
                // at ten bits a byte, so they are heard when the last would have arrived.
                const std::uint64_t heard = std::max(now(), hostLineFreeUs) +
                                            static_cast<std::uint64_t>(n) * 10'000'000ull / baud;
                hostLineFreeUs = heard;
                for (const auto& b : fw.OnHostBytes(heard, buf, static_cast<std::size_t>(n), baud))
                    queue.AddSerial(pty.Master(), b);
            }
        }
        if (!serial && (fds[1].revents & POLLIN)) usb.Accept();
        for (std::size_t i = 2; i < viccFrom; ++i) {
            if (!fds[i].revents) continue;
            Bytes frame;
            bool closed = false;
            std::uint64_t heard = 0;
            if (usb.Receive(fds[i].fd, now(), &frame, &heard, &closed)) {
                for (const auto& b : fw.OnHostBytes(heard, frame.data(), frame.size(), 0))
                    queue.AddUsb(fds[i].fd, b);
            }
            if (closed) {
                queue.Forget(fds[i].fd);
                usb.Drop(fds[i].fd);
            }
        }
        // A vicc let go while the firmware talked to it leaves its slot empty.
        presence.Update();
    }
    std::fprintf(stderr, "qvreader-sim: ending\n");
    return 0;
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
    return Run(std::move(o));
}
