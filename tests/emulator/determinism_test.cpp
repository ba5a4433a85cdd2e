// The same configuration and host bytes give the same answers, byte for byte and in time.
#include <gtest/gtest.h>

#include "harness.h"

namespace qv::emu::test {
namespace {

using namespace qv::emu::app;

std::vector<Burst> RunScript(std::uint64_t seed) {
    FirmwareConfig c;
    c.seed = seed;
    // The fault texts count frames from 1: the junk hits frame 4, the second challenge, and the
    // waiting time request hits frame 9, the block asked for with 0x80.
    c.faults.Add(*ParseFault("junk=3@4"));
    c.faults.Add(*ParseFault("wtx=2@9"));
    Harness h(c);
    std::vector<Burst> all;
    auto keep = [&](std::vector<Burst> b) { all.insert(all.end(), b.begin(), b.end()); };
    keep(h.Send(0xF0, 0x00, {0xB0, 0xE1, 0x00, 0x00}));
    keep(h.Send(0xF0, 0x00, {0xB0, 0x02, 0x01, 0x01, 0x21}));
    keep(h.Send(0x10, 0x00, {0x00, kInsGetChallenge, 0x00, 0x00, 0x10}));
    keep(h.Send(0x10, 0x00, {0x00, kInsGetChallenge, 0x00, 0x00, 0x10}));
    keep(h.Send(0xF0, 0x00, {0xB0, 0x02, 0x01, 0x0E, 0x21}));
    keep(h.Send(0xE0, 0xC0, {}));
    // 48 challenge bytes and the status word do not fit one block of 32, so the next frame, 0x90,
    // asks for the rest.
    keep(h.Send(0x10, 0x00, {0x00, kInsGetChallenge, 0x00, 0x00, 0x30}));
    keep(h.Send(0x10, 0x90, {}));
    keep(h.Send(0x10, 0x80, {}));
    // 0xE3 with 0x02 grants the waiting time extension that the fault on the frame before asked
    // for.
    keep(h.Send(0x10, 0xE3, {0x02}));
    return all;
}

bool Same(const std::vector<Burst>& a, const std::vector<Burst>& b) {
    if (a.size() != b.size()) return false;
    // The sizes are equal by now, so one index is in range for both lists.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].atUs != b[i].atUs || a[i].bytes != b[i].bytes || a[i].baud != b[i].baud)
            return false;
    return true;
}

TEST(Determinism, TwoRunsGiveTheSameBurstsAtTheSameTimes) {
    const auto a = RunScript(42), b = RunScript(42);
    EXPECT_TRUE(Same(a, b));
    EXPECT_FALSE(Same(a, RunScript(43))) << "the seed drives the challenges";
}

}  // namespace
}  // namespace qv::emu::test
