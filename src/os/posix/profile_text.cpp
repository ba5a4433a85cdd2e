/*
 * Finds, reads and changes single entries of INI text held in memory; no file is touched here.
 * NextLine cuts the text into lines, Parse tells what each one is, and Locate turns a section and
 * a key into byte offsets. Lookup and change both go through Locate, so the entry FindProfileValue
 * reads is the one SetProfileValue replaces. No state is kept between calls, and the views handed
 * around point into the caller's text, which must outlive them. SetProfileValue takes its names
 * and value as given, so ProfileEntryFits or ProfileWriteAllowed has to be asked first.
 */
#include "os/posix/profile_text.h"

#include <cstddef>

namespace qv::posix {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    // The second search cannot fail once the first has found something. For " a b " first is 1 and
    // the last is 3, so 3 characters are kept and the inner blank stays.
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Folds ASCII letters only and ignores the locale; bytes of other alphabets must match exactly.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// A line ends at "\r\n", at "\n" or at a bare "\r", as a profile file from any system may.
struct Line {
    std::size_t Begin = 0;
    std::size_t End = 0;   // end of the content, before the line break
    std::size_t Next = 0;  // where the next line begins
};

// Fills line from offset at and returns false once at reaches the end, so a final line break
// yields no extra empty line. Next is beyond at whenever this returns true, which is what ends
// Locate's loop. For "a\r\nb" the first call gives Begin 0, End 1, Next 3.
bool NextLine(std::string_view text, std::size_t at, Line* line) {
    if (at >= text.size()) return false;
    const std::size_t end = text.find_first_of("\r\n", at);
    line->Begin = at;
    line->End = end == std::string_view::npos ? text.size() : end;
    line->Next = line->End;
    // The increment inside the condition steps over the first break character whichever it is;
    // only a "\n" right after a "\r" is then taken too. So "\n\r" counts as two breaks.
    if (line->Next < text.size() && text[line->Next++] == '\r' && line->Next < text.size() &&
        text[line->Next] == '\n') {
        ++line->Next;
    }
    return true;
}

enum class LineKind { Blank, Section, Key, Other };

struct ParsedLine {
    LineKind Kind = LineKind::Other;
    std::string_view Name;
    std::size_t ValueAt = 0;  // for a key: where its value begins in the text
};

// A line with no '=' or with nothing before it stays Other, as does a ';' comment. Such lines
// never match a key but still count as content of their section.
ParsedLine Parse(std::string_view text, const Line& line) {
    const std::string_view content = text.substr(line.Begin, line.End - line.Begin);
    const std::string_view trimmed = Trim(content);
    ParsedLine parsed;
    if (trimmed.empty()) {
        parsed.Kind = LineKind::Blank;
    } else if (trimmed.front() == '[') {
        const std::size_t close = trimmed.find(']');
        parsed.Kind = LineKind::Section;
        // A header without ']' takes the rest of the line as its name, since close is then npos.
        // With "[Ab]" close is 3, so 2 characters are taken from offset 1.
        parsed.Name = Trim(trimmed.substr(1, close == std::string_view::npos ? close : close - 1));
    } else if (trimmed.front() != ';') {
        // Searched in content, not in trimmed, so that offsets count from line.Begin. The first
        // '=' splits the line: "a=b=c" has the value "b=c".
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) return parsed;
        parsed.Name = Trim(content.substr(0, equals));
        if (parsed.Name.empty()) return parsed;
        const std::size_t value = content.find_first_not_of(kBlanks, equals + 1);
        parsed.Kind = LineKind::Key;
        // With the line "k = 5" beginning at 10, the value is at 4 in the line and ValueAt is 14.
        // A key with nothing but blanks after '=' gets the end of the line, which makes an empty
        // value.
        parsed.ValueAt = line.Begin + (value == std::string_view::npos ? content.size() : value);
    }
    return parsed;
}

// Where a section and a key stand in the text.
struct Place {
    bool SectionFound = false;
    std::size_t SectionEnd = 0;  // just after the section's last line that is not blank
    bool KeyFound = false;
    std::size_t ValueBegin = 0;
    std::size_t ValueEnd = 0;
};

Place Locate(std::string_view text, std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    Place place;
    bool inside = false;
    Line line;
    for (std::size_t at = 0; NextLine(text, at, &line); at = line.Next) {
        const ParsedLine parsed = Parse(text, line);
        if (parsed.Kind == LineKind::Section) {
            // The next header ends the search, even one of the same name: a later section of that
            // name is not looked at.
            if (inside) break;
            inside = SameName(parsed.Name, section);
            if (inside) {
                place.SectionFound = true;
                place.SectionEnd = line.Next;
            }
            continue;
        }
        if (!inside) continue;
        // Blank lines do not move SectionEnd, so a new key lands above the gap before the next
        // section. In "[A]\nx=1\n\n[B]\n" the end of A is 8, not 9.
        if (parsed.Kind != LineKind::Blank) place.SectionEnd = line.Next;
        if (parsed.Kind == LineKind::Key && SameName(parsed.Name, key)) {
            place.KeyFound = true;
            place.ValueBegin = parsed.ValueAt;
            place.ValueEnd = line.End;
            break;
        }
    }
    return place;
}

// The line break that ends just before at, if one does.
std::string_view BreakBefore(std::string_view text, std::size_t at) {
    if (at == 0) return {};
    if (text[at - 1] == '\r') return "\r";
    if (text[at - 1] != '\n') return {};
    return at > 1 && text[at - 2] == '\r' ? "\r\n" : "\n";
}

// A new line ends as the line before it does, else as the file's first line does, else in "\n".
std::string_view LineBreakAt(std::string_view text, std::size_t at) {
    if (const std::string_view before = BreakBefore(text, at); !before.empty()) return before;
    Line first;
    if (NextLine(text, 0, &first) && first.Next > first.End) {
        return text.substr(first.End, first.Next - first.End);
    }
    return "\n";
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// On success value is a view into text; on failure it is left as it was. Trim is there for blanks
// at the line's end, as ValueBegin is already past the leading ones.
bool FindProfileValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view* value) {
    const Place place = Locate(text, section, key);
    if (!place.KeyFound) return false;
    *value = Trim(text.substr(place.ValueBegin, place.ValueEnd - place.ValueBegin));
    return true;
}

std::uint32_t ProfileNumber(std::string_view value) {
    std::size_t i = value.find_first_not_of(kBlanks);
    if (i == std::string_view::npos) return 0;
    const bool negative = value[i] == '-';
    if (value[i] == '-' || value[i] == '+') ++i;
    std::uint32_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        // Unsigned arithmetic wraps by definition, so an overlong number is well defined:
        // "4294967297" gives 1. "12ab" stops at 12, and "-1" comes out as 4294967295.
        number = number * 10u + static_cast<std::uint32_t>(value[i] - '0');
    }
    return negative ? 0u - number : number;
}

// The key is judged trimmed because Parse looks at the trimmed line too: " ;x" would read back as
// a comment. A value may hold '=' or ']', as Parse splits at the first '='.
bool ProfileEntryFits(std::string_view section, std::string_view key, std::string_view value) {
    const std::string_view name = Trim(key);
    return !HasLineBreak(section) && !HasLineBreak(key) && !HasLineBreak(value) &&
           section.find(']') == std::string_view::npos && !name.empty() && name.front() != '[' &&
           name.front() != ';' && key.find('=') == std::string_view::npos;
}

std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value) {
    const Place place = Locate(text, section, key);
    std::string out;
    if (place.KeyFound) {
        // ValueEnd is the end of the line, so blanks after the old value go with it, while those
        // before it stay: "k = 5  " set to 7 becomes "k = 7".
        out.append(text.substr(0, place.ValueBegin))
            .append(value)
            .append(text.substr(place.ValueEnd));
        return out;
    }
    // The new line goes after the section's last line, or at the end with a new section; a last
    // line that has no line break gets one first.
    const std::size_t at = place.SectionFound ? place.SectionEnd : text.size();
    const std::string_view lineBreak = LineBreakAt(text, at);
    out.append(text.substr(0, at));
    // For "[A]\r\nx=1" with y=2 to add, at is 8 and no break stands before it, so the first line's
    // "\r\n" is used and the result is "[A]\r\nx=1\r\ny=2\r\n". Empty text gets no leading break.
    if (at > 0 && BreakBefore(text, at).empty()) out.append(lineBreak);
    if (!place.SectionFound) out.append("[").append(Trim(section)).append("]").append(lineBreak);
    out.append(Trim(key)).append("=").append(value).append(lineBreak).append(text.substr(at));
    return out;
}

std::uint32_t ProfileIntFromText(std::string_view text, const char* section, const char* key,
                                 std::uint32_t fallback) {
    // Tested before the names become string_views, which must not be built from a null pointer.
    if (section == nullptr || key == nullptr) return fallback;
    std::string_view value;
    // An empty value counts as none.
    if (!FindProfileValue(text, section, key, &value) || value.empty()) return fallback;
    // A value that is there but has no digits gives 0, not fallback.
    return ProfileNumber(value);
}

bool ProfileWriteAllowed(const char* section, const char* key, const char* value) {
    return section != nullptr && key != nullptr && value != nullptr &&
           ProfileEntryFits(section, key, value);
}

}  // namespace qv::posix
