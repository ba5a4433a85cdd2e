#include "os/posix/profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/posix/settings_dir.h"

namespace qv::posix {

namespace {

// How long a writer waits for another to finish before it gives up.
constexpr int kLockWaitMs = 2000;
constexpr int kLockPollMs = 2;

// Readable by every user of the readers whatever the writer's umask: in the machine-wide
// directory one user's process finds the rate another's stored. Fixed, never taken from the
// file replaced: that one may be anybody's.
constexpr mode_t kNewFileMode = 0644;

// Every open of a name in the folder: never through a link, never taking a terminal as the
// process's controlling one, never waiting for a FIFO's other end.
constexpr int kNameFlags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and tells whether the close reported the data written.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

// The folder and the name in it; the folder is "" for the current one.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        dir->clear();
        *name = path;
        return;
    }
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
}

FileRead OpenFolder(const std::string& path, bool make, Descriptor* dir, std::string* name) {
    std::string folder;
    SplitPath(path, &folder, name);
    if (name->empty()) return FileRead::Unreadable;
    int fd = -1;
    const FolderOpen opened = OpenSettingsFolder(folder, make, &fd);
    dir->Reset(fd);
    switch (opened) {
        case FolderOpen::Opened:
            return FileRead::Read;
        case FolderOpen::Missing:
            return FileRead::Missing;
        case FolderOpen::Refused:
            return FileRead::Refused;
        case FolderOpen::Failed:
            break;
    }
    return FileRead::Unreadable;
}

// Opens a name in the folder and keeps it only when it is a plain file of one link and of a
// size we read: anything else is not a settings file, whoever put it there.
FileRead OpenPlainFile(int dir, const std::string& name, Descriptor* file) {
    file->Reset(::openat(dir, name.c_str(), O_RDONLY | kNameFlags));
    if (file->Get() < 0) {
        if (errno == ENOENT) return FileRead::Missing;
        return errno == ELOOP ? FileRead::Refused : FileRead::Unreadable;
    }
    struct stat st {};
    if (::fstat(file->Get(), &st) != 0) return FileRead::Unreadable;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        static_cast<std::size_t>(st.st_size) > kMaxProfileBytes) {
        return FileRead::Refused;
    }
    return FileRead::Read;
}

FileRead ReadPlainFile(int dir, const std::string& name, std::string* text) {
    text->clear();
    Descriptor file;
    const FileRead opened = OpenPlainFile(dir, name, &file);
    if (opened != FileRead::Read) return opened;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(file.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileRead::Unreadable;
        if (n == 0) return FileRead::Read;
        // The file may grow while it is read; the bound holds all the same.
        if (text->size() + static_cast<std::size_t>(n) > kMaxProfileBytes) {
            return FileRead::Refused;
        }
        text->append(chunk, static_cast<std::size_t>(n));
    }
}

// The lock beside the file. Read access is all that flock needs, so another user's lock file
// serves as well as one's own; but it too must be a plain file of one link.
FileRead OpenLock(int dir, const std::string& name, Descriptor* lock) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int made =
            ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | kNameFlags, kNewFileMode);
        if (made >= 0) {
            lock->Reset(made);
            ::fchmod(made, kNewFileMode);
            return FileRead::Read;
        }
        const bool taken = errno == EEXIST;
        const FileRead found = OpenPlainFile(dir, name, lock);
        // Only a lock removed between the two opens is made again.
        if (found != FileRead::Missing || !taken) return found;
    }
    return FileRead::Unreadable;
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

// Writes text into a new file beside name and renames it over name. Only the holder of the
// lock uses the one scratch name, so what a writer killed half-way left there is simply
// replaced; so is anything planted there: the name goes, never what a link points to, and the
// new file is made afresh where nothing stands.
FileEdit ReplaceFile(int dir, const std::string& name, const std::string& text) {
    const std::string scratch = name + ".new";
    if (::unlinkat(dir, scratch.c_str(), 0) != 0 && errno != ENOENT) {
        return errno == EISDIR ? FileEdit::Refused : FileEdit::Failed;
    }
    Descriptor file(
        ::openat(dir, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNameFlags, kNewFileMode));
    // Planted again since the unlink: not ours to write.
    if (file.Get() < 0) return errno == EEXIST ? FileEdit::Refused : FileEdit::Failed;
    const bool written = WriteAll(file.Get(), text) && ::fchmod(file.Get(), kNewFileMode) == 0 &&
                         ::fsync(file.Get()) == 0 && file.Close();
    if (written && ::renameat(dir, scratch.c_str(), dir, name.c_str()) == 0) return FileEdit::Done;
    ::unlinkat(dir, scratch.c_str(), 0);
    return FileEdit::Failed;
}

FileEdit EditResult(FileRead read) {
    return read == FileRead::Refused ? FileEdit::Refused : FileEdit::Failed;
}

}  // namespace

FileRead ReadProfileFile(const std::string& path, std::string* text) {
    text->clear();
    Descriptor dir;
    std::string name;
    const FileRead folder = OpenFolder(path, false, &dir, &name);
    if (folder != FileRead::Read) return folder;
    return ReadPlainFile(dir.Get(), name, text);
}

FileEdit EditProfileFile(const std::string& path,
                         const std::function<std::string(const std::string&)>& edit) {
    Descriptor dir;
    std::string name;
    const FileRead folder = OpenFolder(path, true, &dir, &name);
    if (folder != FileRead::Read) return EditResult(folder);
    Descriptor lock;
    const FileRead locked = OpenLock(dir.Get(), name + ".lock", &lock);
    if (locked != FileRead::Read) return EditResult(locked);
    if (!TakeLock(lock.Get())) return FileEdit::Busy;

    std::string before;
    const FileRead read = ReadPlainFile(dir.Get(), name, &before);
    if (read != FileRead::Read && read != FileRead::Missing) return EditResult(read);
    const std::string text = edit(before);
    if (text.size() > kMaxProfileBytes) return FileEdit::Failed;
    if (read == FileRead::Read && text == before) return FileEdit::Done;
    return ReplaceFile(dir.Get(), name, text);
}

}  // namespace qv::posix
