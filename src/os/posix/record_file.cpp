// The recording's file on Linux: made afresh, never through a link, never a FIFO or a device,
// so that a recording asked of a daemon cannot be turned onto another file.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/posix/device_names.h"
#include "os/record/open_recording.h"

namespace qv {

namespace {

// Owns fd_ and closes it when destroyed. The name is copied, so Name stays valid after the
// caller's path is gone.
class FileSink : public RecordingSink {
  public:
    FileSink(int fd, const char* name) : fd_(fd), name_(name) {}
    ~FileSink() override { ::close(fd_); }

    // Loops because one write may take only part of the text. On failure the part already written
    // stays in the file and Why tells the cause.
    bool Write(const char* text, std::size_t n) override {
        while (n > 0) {
            const ssize_t w = ::write(fd_, text, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                why_ = w < 0 ? std::strerror(errno) : "nothing was written";
                return false;
            }
            text += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    std::uint64_t NowUs() override {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // Whole microseconds, the rest cut off: 2 s and 5,000,999 ns give 2,005,000. The monotonic
        // clock does not jump when the system time is set.
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
               static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
    }
    bool DeviceOf(const char* portName, char* out, std::size_t size) override {
        posix::DevicePath d;
        if (!posix::ResolveDeviceName(portName, &d)) return false;
        std::snprintf(out, size, "%s", d.Path.empty() ? "none (its setting is empty)" : d.Path.c_str());
        return true;
    }
    const char* Name() const override { return name_.c_str(); }
    const char* Why() const override { return why_.c_str(); }

  private:
    int fd_;
    std::string name_;
    std::string why_;
};

// O_TRUNC is left out on purpose: an existing file must not be emptied before fstat has shown what
// it is. O_NONBLOCK keeps the open from waiting on a FIFO that has no reader.
int Make_Record_File(const char* path, std::string* why) {
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The link count catches a hard link to another file, which O_NOFOLLOW lets through.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        *why = "it is not a plain file of one name";
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK was wanted for the open alone and is taken off before the descriptor is handed
    // on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Returns null with why filled when the file cannot be had.
std::unique_ptr<RecordingOs> Open_Recording(Os& inner, const char* path,
                                            const RecordingFacts& facts, std::string* why) {
    const int fd = Make_Record_File(path, why);
    if (fd < 0) return nullptr;
    return std::make_unique<SinkRecordingOs<FileSink>>(inner, facts, fd, path);
}

}  // namespace qv
