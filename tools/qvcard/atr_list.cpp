/*
 * Looks an ATR up in a text list of patterns and words the result for display. The list is read
 * line by line under size limits; each unindented line is compiled to tokens and matched against
 * the ATR's hex text, and the indented lines below a match are collected as its description. The
 * first list that can be opened decides the answer, even when it holds no match.
 */
#include "atr_list.h"

#include <cstdlib>
#include <fstream>

namespace qvcard {

namespace {

// Bounds on what is read of the list: pcsc-tools' own holds some 14,000 lines in 480 KB.
constexpr std::size_t kLineLimit = 1024;
constexpr std::size_t kBytesLimit = 8u << 20;
// Matching takes one pass over the ATR text per token, so this bounds the work one line of the
// list can cause.
constexpr std::size_t kPatternTokensLimit = 256;
constexpr std::size_t kMatchesShown = 8;
constexpr std::size_t kTextLinesShown = 8;

// One step of a pattern: a set of characters it takes, once or (star) any number of times.
struct Token {
    // Indexed by character code, so a character must be known to be below 128 before it is looked
    // up.
    bool takes[128] = {};
    bool star = false;
};

bool Is_Hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The pattern as tokens; false for a shape this reader does not take.
bool Tokens_Of(const std::string& pattern, std::vector<Token>* tokens) {
    tokens->clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = Upper(pattern[i]);
        Token t;
        if (c == '*') {
            // A star changes the token before it and adds none of its own, so a pattern can't
            // begin with one or have two in a row.
            if (tokens->empty() || tokens->back().star) return false;
            tokens->back().star = true;
            continue;
        }
        if (c == '.') {
            // The space is included, so that ".*" can run across byte boundaries: "3B.*" matches
            // "3B 95 11".
            for (char h : std::string("0123456789ABCDEF ")) t.takes[static_cast<int>(h)] = true;
        } else if (c == '[') {
            const std::size_t end = pattern.find(']', i + 1);
            // Refuses a bracket that is never closed and an empty "[]".
            if (end == std::string::npos || end == i + 1) return false;
            for (std::size_t k = i + 1; k < end; ++k) {
                const char a = Upper(pattern[k]);
                // "[0-3]" takes 0, 1, 2 and 3. A range such as "[8-B]" also marks the punctuation
                // that ASCII has between '9' and 'A', which makes no difference for text of hex
                // digits and spaces.
                if (k + 2 < end && pattern[k + 1] == '-') {
                    const char b = Upper(pattern[k + 2]);
                    if (!Is_Hex(a) || !Is_Hex(b) || b < a) return false;
                    for (char x = a; x <= b; ++x) t.takes[static_cast<int>(x)] = true;
                    k += 2;
                } else if (Is_Hex(a)) {
                    t.takes[static_cast<int>(a)] = true;
                } else if (a != ',') {
                    return false;  // a comma lists; nothing else is taken
                }
            }
            i = end;
        } else if (Is_Hex(c) || c == ' ') {
            t.takes[static_cast<int>(c)] = true;
        } else {
            return false;
        }
        tokens->push_back(t);
        if (tokens->size() > kPatternTokensLimit) return false;
    }
    return !tokens->empty();
}

// Control characters of a line of the list's text, shown as '?'.
std::string Shown(const std::string& line) {
    std::string s;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Where char is signed, bytes from 80 up would be negative without this cast and every
        // UTF-8 letter would turn into question marks.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // C1 controls as UTF-8 writes them: C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < line.size() &&
            (static_cast<unsigned char>(line[i + 1]) & 0xE0) == 0x80) {
            // Both bytes of the pair become a single '?'.
            s += '?';
            ++i;
            continue;
        }
        s += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    return s;
}

// One line of at most kLineLimit characters; a longer one is read to its end and given as
// too long.
bool Read_Line(std::istream& in, std::string* line, bool* tooLong, std::size_t* read) {
    // *read runs on across calls and counts every character taken, newlines and the dropped part
    // of long lines included, so kBytesLimit holds for the whole file.
    line->clear();
    *tooLong = false;
    char c;
    bool any = false;
    while (*read < kBytesLimit && in.get(c)) {
        ++*read;
        any = true;
        if (c == '\n') return true;
        if (line->size() < kLineLimit) {
            line->push_back(c);
        } else {
            *tooLong = true;
        }
    }
    // True for a last line that has no newline; false only when nothing at all was read.
    return any;
}

}  // namespace

bool Atr_Pattern_Matches(const std::string& pattern, const std::string& atrText) {
    std::vector<Token> tokens;
    std::string p = pattern;
    while (!p.empty() && (p.back() == ' ' || p.back() == '\r' || p.back() == '\t')) p.pop_back();
    if (!Tokens_Of(p, &tokens)) return false;
    // matched[j]: the tokens so far match the first j characters of the ATR.
    std::vector<bool> matched(atrText.size() + 1, false);
    // Before any token, only the empty start of the ATR is matched.
    matched[0] = true;
    for (const Token& t : tokens) {
        std::vector<bool> next(atrText.size() + 1, false);
        for (std::size_t j = 0; j <= atrText.size(); ++j) {
            const bool takes =
                j > 0 && static_cast<unsigned char>(atrText[j - 1]) < 128 &&
                t.takes[static_cast<unsigned char>(atrText[j - 1])];
            // A starred token either takes nothing (matched[j]) or takes one more character after
            // itself (next[j - 1]), which is why j must rise. For "1*" on "11", matched 1,0,0
            // becomes 1,1,1; a plain "1" gives 0,1,0. At j = 0 takes is false, so j - 1 is never
            // used as an index.
            next[j] = t.star ? matched[j] || (takes && next[j - 1]) : takes && matched[j - 1];
        }
        matched.swap(next);
    }
    // The last position stands for the whole ATR, so a pattern that covers only its beginning does
    // not match.
    return matched[atrText.size()];
}

bool Find_Known_Cards(const std::string& path, const Bytes& atr, std::vector<AtrMatch>* found) {
    found->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string atrText = qv::sim::ToHex(atr);
    std::string line;
    bool tooLong = false, inMatch = false;
    std::size_t read = 0;
    while (Read_Line(in, &line, &tooLong, &read)) {
        // The file is opened in binary mode, so lines ending in CR LF still carry the CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') {
            // A blank line or a comment ends the entry; indented lines after it belong to nothing.
            inMatch = false;
            continue;
        }
        if (line[0] == '\t' || line[0] == ' ') {
            // inMatch is set only together with a push to found, so back() is the entry this text
            // belongs to.
            if (inMatch && found->back().text.size() < kTextLinesShown)
                found->back().text.push_back(Shown(line.substr(line.find_first_not_of(" \t"))));
            continue;
        }
        // A line that was too long is never matched, as only its first part was kept. Once
        // kMatchesShown entries are held, inMatch turns false, so the text of later entries isn't
        // added to the last one.
        inMatch = !tooLong && found->size() < kMatchesShown && Atr_Pattern_Matches(line, atrText);
        if (inMatch) found->push_back({Shown(line), {}});
    }
    return true;
}

// A cache directory that is unset, empty or not absolute is passed over for HOME, which must be
// absolute too; with neither, only the system path is left.
std::vector<std::string> Atr_List_Paths() {
    std::vector<std::string> paths;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && *cache == '/')
        paths.push_back(std::string(cache) + "/smartcard_list.txt");
    else if (home && *home == '/')
        paths.push_back(std::string(home) + "/.cache/smartcard_list.txt");
    paths.push_back("/usr/share/pcsc/smartcard_list.txt");
    return paths;
}

std::string Describe_Known_Cards(const Bytes& atr) {
    for (const std::string& path : Atr_List_Paths()) {
        std::vector<AtrMatch> found;
        // A list that can't be opened is skipped for the next path; one that opens ends the search
        // below, with or without a match.
        if (!Find_Known_Cards(path, atr, &found)) continue;
        if (found.empty()) return "Known cards: none in " + path + " with this ATR\n";
        std::string out = "Known as (" + path + "):\n";
        for (const AtrMatch& m : found) {
            out += "  " + m.pattern + "\n";
            for (const std::string& t : m.text) out += "    " + t + "\n";
        }
        return out;
    }
    return "";
}

}  // namespace qvcard
