#include "scripted_peer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "link/frame_sum.h"

namespace qv::sim {

ScriptedPeer& ScriptedPeer::Silence(int times) {
    for (int i = 0; i < times; ++i) steps_.push_back({});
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
    if (!step.expect.empty() && step.expect != got)
        mismatches.push_back("expected " + ToHex(step.expect) + " heard " + ToHex(got));
    for (const Burst& b : step.bursts)
        out.Send(atUs + std::uint64_t{b.afterMs} * 1000, b.bytes.data(), b.bytes.size());
}

Bytes Hex(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

Bytes Frame(std::uint8_t address, std::uint8_t control, const Bytes& data) {
    Bytes f(data.size() + 3);
    f[0] = address;
    f[1] = control;
    f[2] = static_cast<std::uint8_t>(data.size() & 0xFF);
    std::copy(data.begin(), data.end(), f.begin() + 3);
    const std::uint16_t sum = Frame_Sum(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    f.push_back(static_cast<std::uint8_t>(sum >> 8));
    return f;
}

}  // namespace qv::sim
