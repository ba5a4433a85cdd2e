/*
 * Plays the far side of a T=1 link from a queue of steps. Chained calls fill the queue, an answer
 * being hung on the newest step; a block from the host then takes the front step, is compared with
 * it and gets its answers. Differences are collected as text in mismatches and do not stop the
 * exchange, so a test has to look there and at the steps left over.
 */
#include "t1_script.h"

#include <cstdio>

#include "link/frame_sum.h"

namespace qv::sim {

namespace {

constexpr std::uint32_t kDefaultAfterMs = 2;

// The smallest frame has 5 bytes and no INF; a shorter one keeps zeroed fields and is not intact.
// INF is cut by the bytes that came, not by the length byte, so a wrong length still shows what
// arrived. The sum travels low byte first.
HostBlock Parse(std::uint64_t atUs, const std::uint8_t* data, std::size_t n) {
    HostBlock b;
    b.atUs = atUs;
    if (n < 5) return b;
    b.address = data[0];
    b.pcb = data[1];
    b.inf.assign(data + 3, data + n - 2);
    const std::uint16_t sum = Frame_Sum(data, n - 2);
    b.intact = data[2] == n - 5 && data[n - 2] == (sum & 0xFF) && data[n - 1] == (sum >> 8);
    return b;
}

std::string Describe(std::uint8_t address, std::uint8_t pcb, const Bytes& inf) {
    char head[16];
    std::snprintf(head, sizeof head, "%02X/%02X", address, pcb);
    return inf.empty() ? head : std::string(head) + " [" + ToHex(inf) + "]";
}

}  // namespace

Bytes CardBlock(std::uint8_t pcb, const Bytes& inf) {
    return Frame(kT1ReplyAddress, pcb, inf);
}

Bytes NoBlockReport() {
    return Frame(kT1ReplyAddress, 0x00, {0x70, 0x07});
}

T1Script& T1Script::Step(std::uint8_t address, std::uint8_t pcb, bool checkInf, Bytes inf) {
    Expectation e;
    e.address = address;
    e.pcb = pcb;
    e.checkInf = checkInf;
    e.inf = std::move(inf);
    steps_.push_back(std::move(e));
    // A delay set by After holds for the later answers of its own step; a new step starts at the
    // default again.
    nextAfterMs_ = kDefaultAfterMs;
    return *this;
}

T1Script& T1Script::Any() {
    Step(0, 0, false, {});
    steps_.back().any = true;
    return *this;
}

T1Script& T1Script::Raw(Bytes bytes) {
    if (steps_.empty()) Any();
    steps_.back().answers.push_back({nextAfterMs_, std::move(bytes)});
    return *this;
}

T1Script& T1Script::After(std::uint32_t ms) {
    nextAfterMs_ = ms;
    return *this;
}

void T1Script::Check(const Expectation& e, const HostBlock& b) {
    if (!b.intact) mismatches.push_back("broken frame " + Describe(b.address, b.pcb, b.inf));
    if (e.any) return;
    if (b.address != e.address || b.pcb != e.pcb || (e.checkInf && b.inf != e.inf)) {
        // The block is already in heard, so the first one is number 1.
        mismatches.push_back("block " + std::to_string(heard.size()) + ": expected " +
                             Describe(e.address, e.pcb, e.checkInf ? e.inf : Bytes{}) + " heard " +
                             Describe(b.address, b.pcb, b.inf));
    }
}

void T1Script::OnHostBytes(PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data,
                           std::size_t n, std::uint32_t) {
    HostBlock b = Parse(atUs, data, n);
    heard.push_back(b);
    std::vector<Answer> answers;
    if (!steps_.empty()) {
        Expectation e = std::move(steps_.front());
        // The step is spent whether or not the block matches, and its answers go out either way.
        steps_.pop_front();
        Check(e, b);
        answers = std::move(e.answers);
    } else if (otherwise_) {
        for (Bytes& bytes : otherwise_(b))
            answers.push_back({kDefaultAfterMs, std::move(bytes)});
    } else {
        mismatches.push_back("unscripted block " + Describe(b.address, b.pcb, b.inf));
    }
    // Each delay counts from the host's block, not from the answer before: 2 and 5 ms after a
    // block at 1000 us give 3000 and 6000 us.
    for (const Answer& a : answers)
        out.Send(atUs + std::uint64_t{a.afterMs} * 1000, a.bytes.data(), a.bytes.size());
}

std::vector<std::uint8_t> T1Script::Pcbs() const {
    std::vector<std::uint8_t> pcbs;
    for (const HostBlock& b : heard)
        pcbs.push_back(b.pcb);
    return pcbs;
}

}  // namespace qv::sim
