#include "embedded_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware.h"
#include "os/posix/serial_line.h"

namespace qvcard {

namespace {

std::uint64_t Now_Us(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

}  // namespace

EmbeddedReader::EmbeddedReader() = default;
EmbeddedReader::~EmbeddedReader() {
    Stop();
}

bool EmbeddedReader::Start(const qv::emu::FirmwareConfig& config, std::string* slavePath,
                           std::string* error) {
    firmware_ = std::make_unique<qv::emu::Firmware>(config);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(master_);
    if (!name) {
        *error = "cannot name the pseudo-terminal";
        return false;
    }
    *slavePath = name;
    // Raw before the host opens it, and kept open so that the line outlives the host's close.
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) {
        *error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    ::tcsetattr(slave_, TCSANOW, &t);
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void EmbeddedReader::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void EmbeddedReader::Serve() {
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t buffer[512];
    // The pseudo-terminal passes bytes at once, a line at ten bits a byte: the host's bytes are
    // heard, and a reply handed over, when its last byte would have arrived. A host that
    // answers the moment a frame is whole then meets the reader where the line would (a rate
    // switched after a reply has switched by then).
    std::uint64_t hostLineFreeUs = 0;
    const auto lineUs = [](std::size_t bytes, std::uint32_t baud) {
        return static_cast<std::uint64_t>(bytes) * 10'000'000ull / (baud ? baud : 9600);
    };
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        qv::LineSettings line;
        const std::uint32_t hostBaud =
            qv::posix::ReadLineSettings(master_, &line) ? line.BaudRate : 9600;
        hostLineFreeUs = std::max(Now_Us(start), hostLineFreeUs) +
                         lineUs(static_cast<std::size_t>(n), hostBaud);
        std::vector<qv::emu::Burst> bursts =
            firmware_->OnHostBytes(hostLineFreeUs, buffer, static_cast<std::size_t>(n), hostBaud);
        std::stable_sort(bursts.begin(), bursts.end(),
                         [](const auto& a, const auto& b) { return a.atUs < b.atUs; });
        for (const qv::emu::Burst& b : bursts) {
            const std::uint64_t now = Now_Us(start);
            const std::uint64_t endUs = b.atUs + lineUs(b.bytes.size(), b.baud);
            if (endUs > now) ::usleep(static_cast<useconds_t>(endUs - now));
            // A reply at another rate than the host's would arrive as noise: it is not heard.
            if (b.baud != 0 && b.baud != hostBaud) continue;
            std::size_t done = 0;
            while (done < b.bytes.size()) {
                const ssize_t w = ::write(master_, b.bytes.data() + done, b.bytes.size() - done);
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
        }
    }
}

}  // namespace qvcard
