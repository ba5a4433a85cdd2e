/*
 * Reads lines straight from the stream's buffer, one character at a time, so the limit is checked
 * before a character is stored.
 */
#include "line_input.h"

#include <streambuf>

namespace qvcard {

Line_Read Read_Bounded_Line(std::istream& in, std::string* line, std::size_t limit,
                            std::uintmax_t* taken) {
    line->clear();
    std::streambuf* const buffer = in.rdbuf();
    if (!in.good() || buffer == nullptr) return Line_Read::End;
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // Reading the buffer directly bypasses the stream's own state, so the end is recorded
            // by hand and the next call returns End.
            in.setstate(std::ios::eofbit);
            return any ? Line_Read::Line : Line_Read::End;
        }
        any = true;
        ++*taken;
        if (c == '\n') return Line_Read::Line;
        // Tested after the '\n', so a line of exactly limit characters is whole. The character
        // past the limit is already consumed and counted, but not stored.
        if (line->size() == limit) return Line_Read::Too_Long;
        line->push_back(static_cast<char>(c));
    }
}

void Skip_Rest_Of_Line(std::istream& in) {
    std::string part;
    std::uintmax_t taken = 0;
    while (Read_Bounded_Line(in, &part, kLineLimit, &taken) == Line_Read::Too_Long) {
    }
}

Line_Read Read_Line_Or_Skip(std::istream& in, std::string* line) {
    std::uintmax_t taken = 0;
    const Line_Read r = Read_Bounded_Line(in, line, kLineLimit, &taken);
    if (r == Line_Read::Too_Long) Skip_Rest_Of_Line(in);
    return r;
}

std::string Too_Long_Message() {
    return "the line is longer than " + std::to_string(kLineLimit) +
           " characters, the most a line may hold";
}

}  // namespace qvcard
