// A scripted T=1 card behind the reader: each block the host sends is checked against the next
// step of the script and answered as that step lays out (the card's blocks, the reader's
// no-block report, junk, or silence). When the script has run out, a rule may answer instead,
// which is how a hostile card that never gives up is written.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "peer.h"
#include "scripted_peer.h"
#include "sim_os.h"

namespace qv::sim {

// Node address of every block the host sends to the card, and the address the reader puts on
// the frames that carry the card's blocks back.
inline constexpr std::uint8_t kT1HostAddress = 0x10;
inline constexpr std::uint8_t kT1ReplyAddress = 0x01;

// A frame the host wrote, taken apart.
struct HostBlock {
    std::uint64_t atUs = 0;  // when the card side had heard all of it
    std::uint8_t address = 0;
    std::uint8_t pcb = 0;
    Bytes inf;
    bool intact = false;  // header, length and sum agree
};

// The card's block in a reply frame; the reader's report that the card's block was lost.
Bytes CardBlock(std::uint8_t pcb, const Bytes& inf = {});
Bytes NoBlockReport();

class T1Script : public Peer {
  public:
    using Rule = std::function<std::vector<Bytes>(const HostBlock&)>;

    // A new step: the next block must go to `address` with this PCB (and this INF when given).
    T1Script& Expect(std::uint8_t pcb) { return Step(kT1HostAddress, pcb, false, {}); }
    T1Script& Expect(std::uint8_t pcb, Bytes inf) {
        return Step(kT1HostAddress, pcb, true, std::move(inf));
    }
    T1Script& ExpectAt(std::uint8_t address, std::uint8_t pcb) {
        return Step(address, pcb, false, {});
    }
    // A new step that takes any block.
    T1Script& Any();
    // S(RESYNCH request) to `address`, answered with S(RESYNCH response).
    T1Script& Resync(std::uint8_t address = kT1HostAddress) {
        return ExpectAt(address, 0xC0).Block(0xE0);
    }

    // Answers of the step last added, each afterMs after the host's block was heard; a step
    // without answers is silence.
    T1Script& Block(std::uint8_t pcb, Bytes inf = {}) { return Raw(CardBlock(pcb, inf)); }
    T1Script& NoBlock() { return Raw(NoBlockReport()); }
    T1Script& Raw(Bytes bytes);
    T1Script& After(std::uint32_t ms);

    // Answers every block that comes after the last step.
    T1Script& Otherwise(Rule rule) {
        otherwise_ = std::move(rule);
        return *this;
    }

    void OnHostBytes(PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data, std::size_t n,
                     std::uint32_t hostBaud) override;

    std::size_t StepsLeft() const { return steps_.size(); }
    // The PCBs of the blocks heard, in order (for whole-exchange comparisons).
    std::vector<std::uint8_t> Pcbs() const;

    std::vector<HostBlock> heard;
    std::vector<std::string> mismatches;  // steps not met, and blocks nobody answered

  private:
    struct Answer {
        std::uint32_t afterMs;
        Bytes bytes;
    };
    struct Expectation {
        bool any = false;
        std::uint8_t address = 0;
        std::uint8_t pcb = 0;
        bool checkInf = false;
        Bytes inf;
        std::vector<Answer> answers;
    };
    T1Script& Step(std::uint8_t address, std::uint8_t pcb, bool checkInf, Bytes inf);
    void Check(const Expectation& e, const HostBlock& b);

    std::deque<Expectation> steps_;
    std::uint32_t nextAfterMs_ = 2;
    Rule otherwise_;
};

}  // namespace qv::sim
