// A profile file on disk: read with a bound on its size, changed only by replacing it whole,
// under a lock that every writer of this Os takes, in this process or another.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qv::posix {

// Bigger than any speed settings file; a bigger file is not ours to read or rewrite.
inline constexpr std::size_t kMaxProfileBytes = 1u << 20;

enum class FileRead { Read, Missing, Unreadable };

// The whole file when it is a plain file of at most kMaxProfileBytes.
FileRead ReadProfileFile(const std::string& path, std::string* text);

// Under the lock: reads the file (a missing one reads empty), lets edit make the new text,
// and puts it in place with one rename, so a reader sees the old file or the new one and
// nothing between. The directory is made if missing. False, with the file as it was, when
// anything fails.
bool EditProfileFile(const std::string& path,
                     const std::function<std::string(const std::string&)>& edit);

}  // namespace qv::posix
