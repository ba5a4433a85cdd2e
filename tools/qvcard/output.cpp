/*
 * Flushing standard output before writing to the unbuffered-by-order standard error keeps results
 * ahead of later messages.
 */
#include "output.h"

#include <cstdio>

namespace qvcard {

void Print_Out(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

void Print_Error(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "qvcard: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace qvcard
