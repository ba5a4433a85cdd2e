// End to end over a real pseudo-terminal: the library on the Linux Os against qvreader-sim at
// 115200 baud (card delay 0), each APDU shape in both receive modes, each T=1 shape under the
// exports' and the driver's settings, and each kind of opening, timed in real time beside its
// floor: the time the bytes need on the line at its rate, the emulator's own delays
// and the library's mandated waits, and for the interval receive its 40 ms after each reply.
//
// usage: qvbench-e2e QVREADER_SIM OUTPUT_DIR
// Writes OUTPUT_DIR/e2e.md (the tables) and OUTPUT_DIR/apdu_size.dat (the plot's data).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "card/card.h"
#include "heap_count.h"
#include "interface/interface.h"
#include "os/forwarding_os.h"
#include "os/native_os.h"
#include "ports/ports.h"
#include "transport/transport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kReaderDelayUs = 1000;  // the emulator's reader-command time
constexpr double kGapUs = 40'000;

// Passes every call to the Linux Os and adds up what the floor of the work is made of.
class FloorOs : public qv::ForwardingOs {
  public:
    explicit FloorOs(qv::Os& inner) : ForwardingOs(inner) {}
    void Reset() { lineUs = waitUs = 0, frames = silent = readerCommands = 0; }
    double FloorUs(qv::ReceiveMode m) const {
        const double gaps = m == qv::ReceiveMode::Interval ? kGapUs * (frames - silent) : 0;
        return lineUs + waitUs + readerCommands * kReaderDelayUs + gaps;
    }

    double lineUs = 0, waitUs = 0;
    int frames = 0, silent = 0, readerCommands = 0;

    bool SetCommState(qv::Handle h, const qv::LineSettings& s) override {
        baud_ = s.BaudRate;
        return inner_.SetCommState(h, s);
    }
    bool SetCommTimeouts(qv::Handle h, const qv::CommTimeouts& t) override {
        timeouts_ = t;
        return inner_.SetCommTimeouts(h, t);
    }
    bool ReadFile(qv::Handle h, void* b, std::uint32_t n, std::uint32_t* got) override {
        const bool ok = inner_.ReadFile(h, b, n, got);
        if (ok && *got > 0) lineUs += Line(*got);
        // A reader that stays silent: the read's whole bound (the frame-complete receive's
        // first read carries it as its constant, the interval receive's one read of 270).
        const bool firstRead = timeouts_.ReadTotalTimeoutMultiplier == 0 &&
                               timeouts_.ReadTotalTimeoutConstant > qv::kReadIntervalMs;
        if (ok && *got == 0 && (n == qv::kRxBufferSize || firstRead)) {
            ++silent;
            waitUs += 1000.0 * (double(timeouts_.ReadTotalTimeoutMultiplier) * n +
                                timeouts_.ReadTotalTimeoutConstant);
        }
        return ok;
    }
    bool WriteFile(qv::Handle h, const void* b, std::uint32_t n, std::uint32_t* w) override {
        lineUs += Line(n);
        ++frames;
        if (n > 0 && static_cast<const std::uint8_t*>(b)[0] == 0xF0) ++readerCommands;
        return inner_.WriteFile(h, b, n, w);
    }
    void Sleep(std::uint32_t ms) override {
        waitUs += 1000.0 * ms;
        inner_.Sleep(ms);
    }

  private:
    // Ten bits a byte, in whole microseconds as the emulator paces them.
    double Line(std::uint32_t bytes) const {
        return bytes * double(10'000'000u / (baud_ ? baud_ : 9600));
    }
    std::uint32_t baud_ = 9600;
    qv::CommTimeouts timeouts_{};
};

double NowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}
double CpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// qvreader-sim behind a pseudo-terminal, started fresh (its reader at 9600) on demand.
class Sim {
  public:
    Sim(std::string program, std::string link) : program_(std::move(program)), link_(link) {}
    ~Sim() { Stop(); }
    bool Start() {
        Stop();
        pid_ = fork();
        if (pid_ == 0) {
            const int devnull = ::open("/dev/null", 1);
            if (devnull >= 0) dup2(devnull, 2);
            execl(program_.c_str(), program_.c_str(), "--serial", link_.c_str(), "--card-delay",
                  "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            struct stat st {};
            if (lstat(link_.c_str(), &st) == 0) return true;
            usleep(10'000);
        }
        return false;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::string program_, link_;
    pid_t pid_ = -1;
};

struct Shape {
    int apduCase;
    std::size_t size;
};

// ECHO to the emulated card's application. Case 1 goes with P2 01, which the card refuses with
// 6B 00 alone: the library sends a fifth byte 00 with every command, and the card reads that
// Le as 256.
Bytes Echo(const Shape& s) {
    Bytes a = {0x00, 0xEE, 0x00, static_cast<std::uint8_t>(s.apduCase == 1 ? 0x01 : 0x00)};
    if (s.apduCase == 2) a.push_back(static_cast<std::uint8_t>(s.size));
    if (s.apduCase >= 3) {
        a.push_back(static_cast<std::uint8_t>(s.size));
        for (std::size_t i = 0; i < s.size; ++i)
            a.push_back(static_cast<std::uint8_t>(0xA5 ^ (i * 7)));
    }
    if (s.apduCase == 4) a.push_back(static_cast<std::uint8_t>(s.size));
    return a;
}

struct Timing {
    double wallUs = 0, floorUs = 0, cpuUs = 0;
    int frames = 0;
    double allocs = 0;
    bool ok = true;
};


// Repeats the APDU for about a second (at least 3, at most 25 times): the median wall time.
// statusFirst: each APDU follows a card status, as a PC/SC driver's presence poll puts one
// between the commands (the time and the frames count both).
Timing Time_Apdu(qv::Library& lib, FloorOs& os, const Bytes& apdu, bool statusFirst = false) {
    std::uint8_t response[600];
    std::int32_t length = 0;
    auto once = [&] {
        std::uint8_t present = 0;
        if (statusFirst && qv::Check_Card_Insert(lib, &present) != QV_OK) return QV_NO_READER;
        return qv::Exchange_APDU(lib, apdu.data(), static_cast<std::int32_t>(apdu.size()),
                                 response, &length);
    };
    Timing t;
    t.ok = once() == QV_OK;  // warm-up
    std::vector<double> walls;
    walls.reserve(32);
    const double cpu0 = CpuUs();
    const std::uint64_t heap0 = qvbench::Heap_Allocations();
    double spent = 0;
    while (walls.size() < 3 || (spent < 1e6 && walls.size() < 25)) {
        os.Reset();
        const double t0 = NowUs();
        t.ok = once() == QV_OK && t.ok;
        walls.push_back(NowUs() - t0);
        spent += walls.back();
        t.floorUs = os.FloorUs(lib.Settings.Receive);
        t.frames = os.frames;
    }
    t.cpuUs = (CpuUs() - cpu0) / walls.size();
    t.allocs = double(qvbench::Heap_Allocations() - heap0) / walls.size();
    std::sort(walls.begin(), walls.end());
    t.wallUs = walls[walls.size() / 2];
    return t;
}

Timing Time_Open(qv::Library& lib, FloorOs& os) {
    Timing t;
    os.Reset();
    const double t0 = NowUs();
    t.ok = qv::InitCom(lib, 1, 0) == QV_OK;
    t.wallUs = NowUs() - t0;
    t.floorUs = os.FloorUs(lib.Settings.Receive);
    return t;
}

std::string Ms(double us) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", us / 1000.0);
    return b;
}
std::string Ratio(const Timing& t) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", t.wallUs / t.floorUs);
    return b;
}

// The T=1 card in slot 2 powered up on a fresh emulator, under the settings given.
bool Open_T1(Sim& sim, qv::Library& lib, const std::string& windir) {
    if (!sim.Start()) return false;
    std::filesystem::remove(windir + "/tarvo50.ini");
    std::uint8_t atr[64];
    std::int32_t atrLength = 0;
    return qv::InitCom(lib, 1, 0) == QV_OK && qv::Set_IFD(lib, 1) == QV_OK &&
           qv::ICC_Power_Up(lib, atr, &atrLength) == QV_OK;
}

// Every T=1 shape under the exports' settings (with the trailing Le, IFSD 32, a
// resynchronisation before every command) and under the driver's and qvcard's (as written,
// IFSD 254, resynchronised when needed), each without and with a card status before every
// command; all with the frame-complete receive.
std::string T1_Settings_Table(Sim& sim, FloorOs& os, const std::string& windir,
                              const std::vector<Shape>& shapes, bool* ok) {
    struct Column {
        qv::LibrarySettings settings;
        bool statusFirst;
    };
    const Column columns[] = {{qv::kExportsSettings, false},
                              {qv::kDriverSettings, false},
                              {qv::kExportsSettings, true},
                              {qv::kDriverSettings, true}};
    constexpr int kColumns = sizeof columns / sizeof columns[0];
    std::vector<Timing> results[kColumns];
    for (int c = 0; c < kColumns; ++c) {
        qv::Library lib(os, columns[c].settings);
        if (!Open_T1(sim, lib, windir)) {
            *ok = false;
            return "";
        }
        for (const Shape& s : shapes)
            results[c].push_back(Time_Apdu(lib, os, Echo(s), columns[c].statusFirst));
        qv::CloseCom(lib);
    }
    std::string table =
        "| case | bytes | exports: frames | ms | ratio | driver: frames | ms | ratio | speed-up "
        "| card status first, exports: frames | ms | ratio | driver: frames | ms | ratio "
        "| speed-up |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        char line[512];
        int used = std::snprintf(line, sizeof line, "| %d | %zu ", shapes[i].apduCase,
                                 shapes[i].size);
        for (int c = 0; c < kColumns; ++c) {
            const Timing& t = results[c][i];
            *ok = *ok && t.ok;
            used += std::snprintf(line + used, sizeof line - used, "| %d | %s | %s ", t.frames,
                                  Ms(t.wallUs).c_str(), Ratio(t).c_str());
            if (c % 2 == 1)
                used += std::snprintf(line + used, sizeof line - used, "| %.1f ",
                                      results[c - 1][i].wallUs / t.wallUs);
        }
        std::snprintf(line + used, sizeof line - used, "|\n");
        table += line;
    }
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qvbench-e2e QVREADER_SIM OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[2];
    char tmpl[] = "/tmp/qvbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string work = tmpl;
    const std::string link = work + "/com1";
    const std::string windir = work + "/windir";
    std::filesystem::create_directory(windir);
    setenv("QVREADER_COM1", link.c_str(), 1);
    setenv("QVREADER_WINDIR", windir.c_str(), 1);
    Sim sim(argv[1], link);
    FloorOs os(qv::NativeOs());

    const qv::ReceiveMode modes[] = {qv::ReceiveMode::Interval, qv::ReceiveMode::FrameComplete};
    const std::vector<Shape> shapes = {{1, 0},  {2, 16},  {2, 128}, {2, 255}, {3, 16},
                                       {3, 128}, {3, 255}, {4, 16},  {4, 128}, {4, 255}};
    std::string table =
        "| protocol | case | bytes | frames sent | interval ms | floor ms | ratio | frame-complete "
        "(the exports' default) ms "
        "| floor ms | ratio | CPU % (frame-complete) | heap allocations |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    std::string plot = "# protocol bytes interval_ms interval_floor_ms frame_ms frame_floor_ms\n";
    bool ok = true;
    for (const int protocol : {0, 1}) {
        std::vector<Timing> results[2];
        for (int m = 0; m < 2; ++m) {
            if (!sim.Start()) return 1;
            std::filesystem::remove(windir + "/tarvo50.ini");
            qv::Library lib(os, modes[m]);
            std::uint8_t atr[64];
            std::int32_t atrLength = 0;
            if (qv::InitCom(lib, 1, 0) != QV_OK || qv::Set_IFD(lib, protocol) != QV_OK ||
                qv::ICC_Power_Up(lib, atr, &atrLength) != QV_OK) {
                std::fprintf(stderr, "qvbench-e2e: the emulated reader did not open\n");
                return 1;
            }
            for (const Shape& s : shapes)
                results[m].push_back(Time_Apdu(lib, os, Echo(s)));
            qv::CloseCom(lib);
        }
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            const Timing& a = results[0][i];
            const Timing& b = results[1][i];
            ok = ok && a.ok && b.ok;
            char line[512];
            std::snprintf(line, sizeof line,
                          "| T=%d | %d | %zu | %d | %s | %s | %s | %s | %s | %s | %.1f | %.0f |\n",
                          protocol, shapes[i].apduCase, shapes[i].size, b.frames, Ms(a.wallUs).c_str(),
                          Ms(a.floorUs).c_str(), Ratio(a).c_str(), Ms(b.wallUs).c_str(),
                          Ms(b.floorUs).c_str(), Ratio(b).c_str(), 100.0 * b.cpuUs / b.wallUs,
                          std::max(a.allocs, b.allocs));
            table += line;
            if (shapes[i].apduCase == 1 || shapes[i].apduCase == 4) {
                std::snprintf(line, sizeof line, "%d %zu %s %s %s %s\n", protocol, shapes[i].size,
                              Ms(a.wallUs).c_str(), Ms(a.floorUs).c_str(), Ms(b.wallUs).c_str(),
                              Ms(b.floorUs).c_str());
                plot += line;
            }
        }
        plot += "\n\n";
    }

    const std::string t1 = T1_Settings_Table(sim, os, windir, shapes, &ok);
    if (t1.empty()) {
        std::fprintf(stderr, "qvbench-e2e: the emulated reader did not open\n");
        return 1;
    }

    std::string opens =
        "| opening | interval ms | floor ms | ratio | frame-complete ms | floor ms | ratio |\n"
        "|---|---|---|---|---|---|---|\n";
    const char* kinds[] = {"fresh reader, nothing stored", "fresh reader, 115200 stored",
                           "reader left at 115200"};
    Timing open[3][2];
    for (int m = 0; m < 2; ++m) {
        for (int k = 0; k < 3; ++k) {
            if (k == 0) std::filesystem::remove(windir + "/tarvo50.ini");
            if (k < 2 && !sim.Start()) return 1;
            qv::Library lib(os, modes[m]);
            open[k][m] = Time_Open(lib, os);
            qv::CloseCom(lib);
        }
    }
    for (int k = 0; k < 3; ++k) {
        ok = ok && open[k][0].ok && open[k][1].ok;
        opens += std::string("| ") + kinds[k] + " | " + Ms(open[k][0].wallUs) + " | " +
                 Ms(open[k][0].floorUs) + " | " + Ratio(open[k][0]) + " | " +
                 Ms(open[k][1].wallUs) + " | " + Ms(open[k][1].floorUs) + " | " +
                 Ratio(open[k][1]) + " |\n";
    }
    sim.Stop();
    std::filesystem::remove_all(work);

    std::FILE* f = std::fopen((out + "/e2e.md").c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "### APDUs\n\n%s\n### T=1: the exports' settings and the driver's\n\n%s\n"
                 "### Opening (`InitCom`)\n\n%s",
                 table.c_str(), t1.c_str(), opens.c_str());
    std::fclose(f);
    f = std::fopen((out + "/apdu_size.dat").c_str(), "w");
    if (!f) return 1;
    std::fputs(plot.c_str(), f);
    std::fclose(f);
    std::fputs(table.c_str(), stdout);
    std::fputs(t1.c_str(), stdout);
    std::fputs(opens.c_str(), stdout);
    if (!ok) std::fprintf(stderr, "qvbench-e2e: an exchange failed\n");
    return ok ? 0 : 1;
}
