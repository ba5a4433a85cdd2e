// What the fuzz targets check beyond what the fuzzer sees by itself: results the header
// defines, outputs in their documented sizes and states, settings lines left as they were, and
// each call's virtual time within its bound. A failed check stops the process, as a crash.
#pragma once

#include <cstdint>
#include <string_view>

#include "qvreader/qvreader.h"
#include "state/library.h"

namespace qv::fuzz {

[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// The result is one of the codes the public header names.
void CheckResult(ResultCode r, const char* call);

// A call took elapsedMs of virtual time, bounded by boundMs: the worst one seen of each call
// is kept (and written where QV_FUZZ_TIMES names at exit), and the time, as a fraction of the
// bound, is fed back to the fuzzer as coverage so that it hunts for long calls.
void CheckTime(const char* call, std::uint64_t elapsedMs, std::uint64_t boundMs);

// The new text of a settings file differs from the old one in one line's value, or by lines
// added in one place, and nothing else.
bool OtherLinesKept(std::string_view before, std::string_view after);

}  // namespace qv::fuzz
