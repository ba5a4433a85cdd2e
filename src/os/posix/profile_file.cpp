#include "os/posix/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qv::posix {

namespace {

// How long a writer waits for another to finish before it gives up.
constexpr int kLockWaitMs = 2000;
constexpr int kLockPollMs = 2;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now and tells whether the close reported the data written.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool MakeDirectories(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash))) {
        return false;
    }
    return ::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool TakeLock(int fd) {
    for (int waited = 0; waited < kLockWaitMs; waited += kLockPollMs) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(kLockPollMs * 1000);
    }
    return false;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Readable by every user of the readers whatever the writer's umask: in the machine-wide
// directory one user's process finds the rate another's stored.
constexpr mode_t kNewFileMode = 0644;

// The lock beside the file. Read access is all that flock needs, so another user's lock file
// serves as well as one's own.
int OpenLock(const std::string& lockPath) {
    const int made = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0) {
        ::fchmod(made, kNewFileMode);
        return made;
    }
    return ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
}

// Writes text into a new file beside path and renames it over path. Only the holder of the lock
// uses the one scratch name, so what a writer killed half-way left there is simply replaced.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
    const std::string scratch = path + ".new";
    if (::unlink(scratch.c_str()) != 0 && errno != ENOENT) return false;
    Descriptor file(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.Get() < 0) return false;
    const bool written = WriteAll(file.Get(), text) && ::fchmod(file.Get(), mode) == 0 &&
                         ::fsync(file.Get()) == 0 && file.Close();
    if (written && ::rename(scratch.c_str(), path.c_str()) == 0) return true;
    ::unlink(scratch.c_str());
    return false;
}

}  // namespace

FileRead ReadProfileFile(const std::string& path, std::string* text) {
    text->clear();
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxProfileBytes) {
        return FileRead::Unreadable;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(file.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileRead::Unreadable;
        if (n == 0) return FileRead::Read;
        // The file may grow while it is read; the bound holds all the same.
        if (text->size() + static_cast<std::size_t>(n) > kMaxProfileBytes) {
            return FileRead::Unreadable;
        }
        text->append(chunk, static_cast<std::size_t>(n));
    }
}

bool EditProfileFile(const std::string& path,
                     const std::function<std::string(const std::string&)>& edit) {
    if (!MakeDirectories(DirectoryOf(path))) return false;
    Descriptor lock(OpenLock(path + ".lock"));
    if (lock.Get() < 0 || !TakeLock(lock.Get())) return false;

    std::string before;
    const FileRead read = ReadProfileFile(path, &before);
    if (read == FileRead::Unreadable) return false;
    const std::string text = edit(before);
    if (text.size() > kMaxProfileBytes) return false;
    if (read == FileRead::Read && text == before) return true;

    struct stat st {};
    const bool keepMode = read == FileRead::Read && ::stat(path.c_str(), &st) == 0;
    return ReplaceFile(path, text, keepMode ? st.st_mode & 07777 : kNewFileMode);
}

}  // namespace qv::posix
