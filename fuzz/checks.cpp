/*
 * Turns a broken expectation into a failed run and records how long named calls took. CheckResult
 * and CheckTime end in Fail themselves, while OtherLinesKept returns its verdict for the caller to
 * check. CheckTime keeps the slowest run of up to sixteen calls in one table, which WriteTimes
 * appends to a file at exit.
 */
#include "checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "qvreader/qvreader.h"

#ifdef QV_LIBFUZZER
// Counters libFuzzer takes as coverage: one per call and sixteenth of its bound.
__attribute__((used,
               section("__libfuzzer_extra_counters"))) static std::uint8_t time_counters[16][17];
#endif

namespace qv::fuzz {

namespace {

// The name is kept as a pointer and read again at exit, so callers must pass one that lives that
// long, such as a string literal.
struct Worst {
    const char* call;
    std::uint64_t ms;
    std::uint64_t bound;
};
Worst worst[16];
int calls = 0;

void WriteTimes() {
    const char* path = std::getenv("QV_FUZZ_TIMES");
    if (!path || calls == 0) return;
    if (FILE* f = std::fopen(path, "a")) {
        for (int i = 0; i < calls; ++i)
            std::fprintf(f, "%s %llu %llu\n", worst[i].call,
                         static_cast<unsigned long long>(worst[i].ms),
                         static_cast<unsigned long long>(worst[i].bound));
        std::fclose(f);
    }
}

}  // namespace

void Fail(const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::fflush(stderr);
#ifdef QV_LIBFUZZER
    std::abort();
#else
    // The replay goes on with the next input and fails at the end.
    throw std::runtime_error(what);
#endif
}

void CheckResult(ResultCode r, const char* call) {
    // An undefined code is known by having the same text as 0x7FFFFFFF, so a new code needs a text
    // of its own.
    if (std::strcmp(QV_Result_Text(r), QV_Result_Text(0x7FFFFFFF)) == 0) {
        std::fprintf(stderr, "%s returned %d, a result the header does not define\n", call, r);
        Fail("result undefined");
    }
}

void CheckTime(const char* call, std::uint64_t elapsedMs, std::uint64_t boundMs) {
    int i = 0;
    while (i < calls && std::strcmp(worst[i].call, call) != 0)
        ++i;
    // A seventeenth name gets no row and no counter, but its bound is still checked below.
    if (i == calls && calls < 16) {
        if (calls == 0) std::atexit(WriteTimes);
        worst[calls++] = {call, 0, boundMs};
    }
    if (i < calls && elapsedMs >= worst[i].ms) worst[i] = {call, elapsedMs, boundMs};
#ifdef QV_LIBFUZZER
    if (i < 16) {
        // With a bound of 200 ms, 50 ms gives 4, and 200 ms or more ends in column 16, as does a
        // bound of 0.
        const std::uint64_t sixteenth = boundMs ? elapsedMs * 16 / boundMs : 16;
        time_counters[i][sixteenth < 16 ? sixteenth : 16] = 1;
    }
#endif
    if (elapsedMs > boundMs) {
        std::fprintf(stderr, "%s lasted %llu ms of virtual time, past its bound of %llu ms\n", call,
                     static_cast<unsigned long long>(elapsedMs),
                     static_cast<unsigned long long>(boundMs));
        Fail("time bound");
    }
}

bool OtherLinesKept(std::string_view before, std::string_view after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // Stops short of the prefix so that no byte counts twice. From "A=1\nB=2\n" to "A=1\nB=30\n"
    // the prefix is 6 and the suffix 1, so "2" is lost: no line break, hence true.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // What the old text lost: nothing (lines were added), or part of one line.
    const std::string_view lost = before.substr(prefix, before.size() - prefix - suffix);
    return lost.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace qv::fuzz
