// The terminal on Linux: standard output by lines, and the shell's own line editor.
#include <unistd.h>

#include <cstdio>

#include "line_editor.h"
#include "line_input.h"
#include "platform.h"

namespace qvcard {

void Setup_Output() {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool Input_Is_Terminal() {
    return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

bool Read_Terminal_Line(const std::string& prompt, std::string* line, bool* tooLong) {
    static LineEditor editor(STDIN_FILENO, STDOUT_FILENO, kLineLimit);
    std::fflush(stdout);
    if (!editor.Read_Line(prompt, line, tooLong)) return false;
    if (!*tooLong) editor.Add_History(*line);
    return true;
}

}  // namespace qvcard
