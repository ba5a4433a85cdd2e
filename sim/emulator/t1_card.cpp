/*
 * Plays the card's end of T=1, one block in and one block out. OnBlock sorts by block type;
 * I-blocks gather into a command that runs when its last one arrives, and the response leaves in
 * pieces of at most ifsd_ bytes. Act may put a request of the card's own before the planned block,
 * and the matching S-response then releases that block through Do. New replies pass through
 * Remember, so that Repeat can send the last one again.
 */
#include "t1_card.h"

#include <algorithm>

namespace qv::emu {

namespace {
constexpr std::size_t kMaxCommand = 4096;
constexpr std::uint64_t kMaxWtxDelayUs = 60'000'000;
}  // namespace

void T1Card::DropChains() {
    command_.clear();
    commandTooLong_ = false;
    response_.clear();
    sent_ = 0;
    chaining_ = false;
}

void T1Card::Reset(std::uint8_t ifsc) {
    ns_ = nr_ = 0;
    ifsc_ = ifsc;
    ifsd_ = kDefaultIfsd;
    DropChains();
    // 0 can stand for nothing awaited because the request PCBs stored here are all C1 or above.
    awaiting_ = 0;
    haveLast_ = false;
}

T1Block T1Card::Remember(T1Block b) {
    last_ = b;
    haveLast_ = true;
    return b;
}

// What the card does with a block it cannot place: it says its last block again, so that a
// host that missed it gets it; before anything was sent it reports an error.
T1Block T1Card::Repeat() {
    if (haveLast_) return last_;
    return Remember({pcb::R(nr_, pcb::kRError), {}});
}

std::uint64_t T1Card::WtxDelayUs(std::uint8_t value) const {
    // A delay set here is used as it is, without the cap below.
    if (wtxAnswerUs) return wtxAnswerUs;
    // The wait doubles with the value: 0 gives 0.1 s, 4 gives 1.6 s, and from 10 on the cap of 60
    // s holds. Limiting the shift to 20 prevents overflow.
    const std::uint64_t d = (std::uint64_t{1} << std::min<int>(value, 20)) * 100'000;
    return std::min(d, kMaxWtxDelayUs);
}

T1Block T1Card::Do(Next what, bool endless) {
    if (what == Next::Ack) return Remember({pcb::R(nr_), {}});
    T1Block b;
    bool more;
    // An endless chain sends full filler blocks that always announce more and leaves the real
    // response untouched.
    if (endless) {
        b.inf.assign(ifsd_, kFiller);
        more = true;
    } else {
        // With an IFSD of 32, a 70-byte response goes out as 32, 32 and 6 bytes, the first two
        // marked as having more.
        const std::size_t n = std::min<std::size_t>(ifsd_, response_.size() - sent_);
        b.inf.assign(response_.begin() + static_cast<std::ptrdiff_t>(sent_),
                     response_.begin() + static_cast<std::ptrdiff_t>(sent_ + n));
        sent_ += n;
        more = sent_ < response_.size();
    }
    b.pcb = pcb::I(ns_, more);
    // Kept before ns_ flips, so that OnBlock can tell an R-block asking for the next piece from
    // one asking for this piece again.
    lastINs_ = ns_;
    ns_ ^= 1;
    chaining_ = more;
    return Remember(b);
}

// At most one request goes out at a time: abort wins over IFS, and IFS over WTX. For the last two
// the planned block is stored in afterS_; an abort stores none, as its answer drops the chain.
T1Block T1Card::Act(Next what, const T1Requests& req) {
    if (req.abort) {
        awaiting_ = pcb::kAbortRequest;
        return Remember({pcb::kAbortRequest, {}});
    }
    afterS_ = what;
    afterSEndless_ = req.endless;
    if (req.ifs >= 0) {
        awaiting_ = pcb::kIfsRequest;
        // The new limit holds from the moment the request is sent, not from the host's answer.
        ifsc_ = static_cast<std::uint8_t>(req.ifs);
        return Remember({pcb::kIfsRequest, {ifsc_}});
    }
    if (req.wtx >= 0) {
        awaiting_ = pcb::kWtxRequest;
        wtxValue_ = static_cast<std::uint8_t>(req.wtx);
        return Remember({pcb::kWtxRequest, {wtxValue_}});
    }
    return Do(what, req.endless);
}

T1Block T1Card::OnSBlock(CardCommands&, const T1Block& in, const T1Requests& req,
                         std::uint64_t* extraDelayUs) {
    const int type = pcb::SType(in.pcb);
    if (!pcb::SIsResponse(in.pcb)) {
        switch (type) {
            case pcb::kResynch:
                // Both sequence numbers start again, and the host's IFSD goes back to 32.
                ns_ = nr_ = 0;
                ifsd_ = kDefaultIfsd;
                DropChains();
                awaiting_ = 0;
                return Remember({pcb::kResynchResponse, {}});
            case pcb::kIfs:
                if (in.inf.size() != 1) return Remember({pcb::R(nr_, pcb::kRError), {}});
                if (in.inf[0] >= 1 && in.inf[0] <= 254) ifsd_ = in.inf[0];
                return Remember({pcb::kIfsResponse, in.inf});
            case pcb::kAbort:
                DropChains();
                awaiting_ = 0;
                return Remember({pcb::kAbortResponse, {}});
            default:
                return Remember({pcb::R(nr_, pcb::kRError), {}});
        }
    }
    // A response that nobody asked for, or of another type than the one awaited, changes nothing.
    if (!awaiting_ || type != pcb::SType(awaiting_)) return Repeat();
    awaiting_ = 0;
    if (type == pcb::kAbort) {
        // The chain the card gave up is dropped; the R-block hands the turn back.
        DropChains();
        return Remember({pcb::R(nr_), {}});
    }
    if (type == pcb::kWtx) *extraDelayUs = WtxDelayUs(wtxValue_);
    return Do(afterS_, req.endless || afterSEndless_);
}

T1Block T1Card::OnIBlock(CardCommands& app, const T1Block& in, const T1Requests& req) {
    if (pcb::Ns(in.pcb) != nr_) return Repeat();  // a block the card has already taken
    // Checked before nr_ flips, so the host can send a shorter block under the same sequence
    // number.
    if (in.inf.size() > ifsc_) return Remember({pcb::R(nr_, pcb::kRError), {}});
    nr_ ^= 1;
    // A new I-block from the host acknowledges the card's last one.
    chaining_ = false;
    response_.clear();
    sent_ = 0;
    // An overlong command is still acknowledged block by block to its end; only then does it get
    // the wrong-length status, without reaching the application.
    if (command_.size() + in.inf.size() > kMaxCommand) commandTooLong_ = true;
    if (!commandTooLong_) command_.insert(command_.end(), in.inf.begin(), in.inf.end());
    if (pcb::More(in.pcb)) return Act(Next::Ack, req);
    response_ = commandTooLong_ ? Response::Status(sw::kWrongLength).Encode()
                                : app.Execute(command_.data(), command_.size());
    command_.clear();
    commandTooLong_ = false;
    return Act(Next::IBlock, req);
}

T1Block T1Card::OnBlock(CardCommands& app, const T1Block& in, const T1Requests& req,
                        std::uint64_t* extraDelayUs) {
    *extraDelayUs = 0;
    if (pcb::IsS(in.pcb)) return OnSBlock(app, in, req, extraDelayUs);
    // Tested after the S-blocks, so that the awaited answer, or a resynch or abort from the host,
    // still gets through.
    if (awaiting_) return Repeat();  // the host owes the answer to the card's request
    if (pcb::IsR(in.pcb)) {
        // N(R) names the block the host expects next. After a piece sent with N(S) 0, R(1) brings
        // the next piece and R(0) the same one again.
        if (chaining_ && pcb::Nr(in.pcb) != lastINs_) return Act(Next::IBlock, req);
        return Repeat();
    }
    return OnIBlock(app, in, req);
}

}  // namespace qv::emu
