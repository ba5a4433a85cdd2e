// The speed settings file of SimOs: files kept in memory, read and written with the same
// profile semantics as on Linux.
#include <algorithm>

#include "os/posix/profile_text.h"
#include "sim_os.h"

namespace qv::sim {

namespace {
// Turns backslashes into slashes, so that a path written either way names one entry. Every lookup
// in files_ here goes through it; one made with the raw path could miss the file. Case is kept.
std::string FilePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
}  // namespace

bool SimOs::HasFile(const std::string& path) const {
    return files_.count(FilePath(path)) != 0;
}

// A missing file reads as empty text, so only HasFile tells it from a file that is empty.
std::string SimOs::FileText(const std::string& path) const {
    const auto it = files_.find(FilePath(path));
    return it == files_.end() ? std::string() : it->second;
}

void SimOs::SetFileText(const std::string& path, std::string text) {
    files_[FilePath(path)] = std::move(text);
}

std::uint32_t SimOs::GetPrivateProfileIntA(const char* section, const char* key,
                                           std::int32_t defaultValue, const char* path) {
    ++profileReads;
    // A default of -1 comes back as 0xFFFFFFFF.
    const auto fallback = static_cast<std::uint32_t>(defaultValue);
    if (path == nullptr || !HasFile(path)) return fallback;
    return posix::ProfileIntFromText(FileText(path), section, key, fallback);
}

bool SimOs::WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                       const char* path) {
    ++profileWrites;
    if (failProfileWrites) return false;
    // Refuses before the lookup below, as operator[] would leave an empty file behind for a write
    // that was turned down.
    if (path == nullptr || !posix::ProfileWriteAllowed(section, key, value)) return false;
    std::string& text = files_[FilePath(path)];
    text = posix::SetProfileValue(text, section, key, value);
    return true;
}

}  // namespace qv::sim
