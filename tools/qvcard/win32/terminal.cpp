// The console on Windows: it edits the line and keeps its history itself.
#include <io.h>

#include <cstdio>
#include <iostream>

#include "line_input.h"
#include "platform.h"

namespace qvcard {

void Setup_Output() {
    // The C runtime here buffers _IOLBF streams fully: unbuffered keeps the order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool Input_Is_Terminal() {
    return _isatty(_fileno(stdin)) && _isatty(_fileno(stdout));
}

bool Read_Terminal_Line(const std::string& prompt, std::string* line, bool* tooLong) {
    std::fputs(prompt.c_str(), stdout);
    const Line_Read r = Read_Line_Or_Skip(std::cin, line);
    *tooLong = r == Line_Read::Too_Long;
    return r != Line_Read::End;
}

}  // namespace qvcard
