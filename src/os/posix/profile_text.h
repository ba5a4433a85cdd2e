// The text of a profile (INI) file: [Section] lines, key=value lines, and everything else
// (comments, blank lines, text of no form) kept as it stands. Section and key names match
// without regard to case; blanks around names and values do not count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::posix {

// The value of key in the first section of that name; false when either is missing.
bool FindProfileValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view* value);

// The number a value gives: leading blanks skipped, an optional sign, then the decimal digits
// that follow (none: 0), taken modulo 2^32.
std::uint32_t ProfileNumber(std::string_view value);

// False for names and values a line cannot carry: line breaks, a ']' in a section name, a
// '=' in a key, an empty key or one that would read as a section or a comment.
bool ProfileEntryFits(std::string_view section, std::string_view key, std::string_view value);

// The text with key set to value, adding the key or the section where missing. Only the
// value's bytes change; every other line stays byte for byte.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

// GetPrivateProfileIntA over a file's text: the key's number, or fallback when a name is
// missing or the value is empty.
std::uint32_t ProfileIntFromText(std::string_view text, const char* section, const char* key,
                                 std::uint32_t fallback);

// Whether WritePrivateProfileStringA may write this entry: deleting a key or a section (a
// null value or key) is not offered, and the entry must fit on its line.
bool ProfileWriteAllowed(const char* section, const char* key, const char* value);

}  // namespace qv::posix
