/*
 * Plays a test's script against the host. The builders queue steps; each host write uses up the
 * front one, is compared with it and triggers its bursts. Differences are collected as text for
 * the test to look at and do not stop the exchange.
 */
#include "scripted_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "link/frame_sum.h"

namespace qv::sim {

ScriptedPeer& ScriptedPeer::Silence(int times) {
    for (int i = 0; i < times; ++i)
        steps_.push_back({});
    return *this;
}

ScriptedPeer& ScriptedPeer::Expect(Bytes expect, std::vector<Burst> bursts) {
    steps_.push_back({std::move(expect), std::move(bursts)});
    return *this;
}

void ScriptedPeer::OnHostBytes(PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data,
                               std::size_t n, std::uint32_t hostBaud) {
    Bytes got(data, data + n);
    heard.push_back(got);
    heardBaud.push_back(hostBaud);
    if (steps_.empty()) {
        mismatches.push_back("unscripted write " + ToHex(got));
        return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    // An empty expectation accepts any write. After a mismatch the bursts are still sent, so the
    // script stays in step with the host.
    if (!step.expect.empty() && step.expect != got)
        mismatches.push_back("expected " + ToHex(step.expect) + " heard " + ToHex(got));
    for (const Burst& b : step.bursts)
        out.Send(atUs + std::uint64_t{b.afterMs} * 1000, b.bytes.data(), b.bytes.size());
}

Bytes Hex(const std::string& text) {
    std::optional<Bytes> bytes = ParseHex(text);
    if (!bytes) {
        std::fprintf(stderr, "not a hex literal: \"%s\"\n", text.c_str());
        std::abort();
    }
    return *bytes;
}

Bytes Frame(std::uint8_t address, std::uint8_t control, const Bytes& data) {
    Bytes f(data.size() + 3);
    f[0] = address;
    f[1] = control;
    f[2] = static_cast<std::uint8_t>(data.size() & 0xFF);
    std::copy(data.begin(), data.end(), f.begin() + 3);
    // The sum covers header and data, so it is taken before its own two bytes are appended.
    const std::uint16_t sum = Frame_Sum(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    f.push_back(static_cast<std::uint8_t>(sum >> 8));
    return f;
}

}  // namespace qv::sim
