// A profile file on disk: read with a bound on its size, changed only by replacing it whole,
// under a lock that every writer of this Os takes, in this process or another.
//
// The folder may be one that other users can write (the machine-wide one is the group's), so
// whatever stands at the file's names is outside input, even to root: only a plain file of one
// link is read or replaced, nothing is opened through a link or as a terminal, nothing waits on
// a FIFO, and a new file never takes the mode of what it replaces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qv::posix {

// Bigger than any speed settings file; a bigger file is not ours to read or rewrite.
inline constexpr std::size_t kMaxProfileBytes = 1u << 20;

// Refused: something other than a plain file of one link of at most kMaxProfileBytes stands
// there (a link, a FIFO, a device, a directory, a second name of another file), or a link
// stands in the folder's path where others could have put it.
enum class FileRead { Read, Missing, Refused, Unreadable };

// The whole file.
FileRead ReadProfileFile(const std::string& path, std::string* text);

// Refused: what stands at the file's name, its lock's or its scratch name's is not a plain
// file of one link (see FileRead). Busy: another writer held the lock past the wait.
enum class FileEdit { Done, Refused, Busy, Failed };

// Under the lock: reads the file (a missing one reads empty), lets edit make the new text,
// and puts it in place with one rename, so a reader sees the old file or the new one and
// nothing between. The directory is made if missing. Anything but Done leaves the file as it
// was.
FileEdit EditProfileFile(const std::string& path,
                         const std::function<std::string(const std::string&)>& edit);

}  // namespace qv::posix
