// Lines of text read with a bound, so that no input can make qvcard hold more than a line's
// worth of it: a script's lines, and the shell's from a pipe or the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace qvcard {

// The longest line of a script or of the shell, in characters. The longest APDU written out
// with a blank between its 261 bytes takes 783, and a status word and a comment fit beside it.
inline constexpr std::size_t kLineLimit = 4096;

enum class Line_Read { Line, Too_Long, End };

// Reads one line, without its '\n', into *line. Too_Long when it holds more than limit
// characters: the reading stops at the first character past the limit (Skip_Rest_Of_Line
// drops the rest). End when nothing is left; a last line without its '\n' is still a Line.
// Each byte read is added to *taken.
Line_Read Read_Bounded_Line(std::istream& in, std::string* line, std::size_t limit,
                            std::uintmax_t* taken);
// Reads up to the end of the line, keeping nothing.
void Skip_Rest_Of_Line(std::istream& in);
// One line of at most kLineLimit characters, for a reader that goes on after a bad line: a
// longer one is Too_Long and read to its end, so that the next read starts on the next line.
Line_Read Read_Line_Or_Skip(std::istream& in, std::string* line);

// What a line longer than kLineLimit is told with.
std::string Too_Long_Message();

}  // namespace qvcard
