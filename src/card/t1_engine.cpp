// One command to a T=1 card, as transitions: the chain of I-blocks out, the card's R- and S-blocks,
// the chained response in, and resynchronisation when the exchange cannot be brought back on track.
//
// Everything a card can prolong is bounded, so that an exchange ends within a time that follows
// from the read time-outs whatever the card sends:
//  - a receive that delivers no frame is answered like the reader's no-block report, with an
//    R-block, within the same attempt counts;
//  - the same I-block is sent again at most kMaxRetransmissions times, then the exchange
//    resynchronises;
//  - at most kMaxSRequests IFS, ABORT and unknown S-block requests are answered in one attempt,
//    at most kMaxFrames frames are received in one attempt; past either the exchange
//    resynchronises. WTX requests are not counted: a card that asks for more time is working on
//    the command, and sending it again would execute it twice. The frames and the budget bound
//    a card that asks for ever, and once it has asked, running out of frames powers it down
//    instead of starting the command over;
//  - a WTX request prolongs the wait for the card's next block only; the transaction's own
//    time-out is restored once that block (or its loss) is in;
//  - after kMaxRestarts restarts that followed a successful resynchronisation the card is powered
//    down and the result is QV_T1_FAILED, as when resynchronisation fails;
//  - the whole exchange may last t1::kExchangeBudgetMs by the Os clock: a card that keeps it going
//    with slow answers (each within a prolonged time-out) is powered down with QV_T1_FAILED once the
//    receive that passes the budget has ended. No WTX prolongs a wait past the budget (beyond the
//    transaction's own time-out), and no resynchronisation or restart begins once it is spent,
//    so an exchange ends within the budget and one normal receive, then the power-down;
//  - a response that would outgrow the caller's storage ends the exchange with QV_T1_FAILED, nothing
//    written past the end;
//  - an IFS request of 0 is refused: an information field of 0 bytes would stall the sending.
//
// The card's link carries the host's N(S) from one exchange to the next, so that an exchange
// that opens without a resynchronisation goes on from where the last one left the card.
#include "card/t1_engine.h"

#include <algorithm>
#include <cstring>

#include "state/reader_reports.h"

namespace qv {

namespace {

using Kind = T1Action::Kind;
using Pending = T1State::Pending;

constexpr int kNoBlockAttempts = 3;
constexpr int kMaxChainRepeats = 3;
constexpr int kMaxRetransmissions = 3;
constexpr int kMaxSRequests = 16;
constexpr int kMaxFrames = 1024;
constexpr int kMaxRestarts = 3;

// The wait for the card's next block after a WTX request: what the request asks for, never
// shorter than the transaction's own wait that it prolongs, and not past what the exchange has
// left unless that is shorter than the transaction's own wait.
std::uint32_t Wtx_Wait_Ms(const T1Waits& w, std::uint8_t value, std::uint32_t waitLeftMs) {
    const std::uint32_t extra = t1::Wtx_Extra_Ms(value);
    // The serial line adds the extra time to the card's response time-out; the USB driver is
    // given the extra time alone.
    const std::uint32_t asked = w.Serial ? w.ResponseMs + extra : extra;
    return std::max(w.TransactMs, std::min(asked, waitLeftMs));
}

T1Action Send(T1State& s, Pending awaiting, std::uint8_t pcb, const std::uint8_t* inf,
              std::uint8_t n) {
    s.Awaiting = awaiting;
    T1Action a{Kind::SendBlock};
    a.Pcb = pcb;
    a.Inf = inf;
    a.InfLength = n;
    return a;
}

T1Action Set_Timeout(T1State& s, Pending awaiting, std::uint32_t ms) {
    s.Awaiting = awaiting;
    T1Action a{Kind::SetReadTimeout};
    a.TimeoutMs = ms;
    return a;
}

T1Action Finish(T1State& s, ResultCode r) {
    s.Phase = T1Phase::Done;
    s.Awaiting = Pending::None;
    s.Outcome = r;
    T1Action a{Kind::Finish};
    a.Result = r;
    return a;
}

// Once the card has answered the command's last block, both sides' next N(S) are known; after
// anything else they are not, and the next exchange resynchronises.
T1Action Finish_Keeping_Link(T1State& s, ResultCode r) {
    if (T1Link* link = s.Link) {
        link->Synced = link->Synced && s.Answered;
        if (s.Answered) link->NextNs = s.LastNs ? 0 : 1;
    }
    return Finish(s, r);
}

T1Action Power_Down(T1State& s) {
    s.Phase = T1Phase::Resynchronising;
    s.Awaiting = Pending::PowerDown;
    return T1Action{Kind::PowerDown};
}

// The attempt is over (a wait that a WTX request prolonged already restored, or not).
T1Action Close_Attempt(T1State& s, bool restored) {
    if (!s.GiveUp) return Finish_Keeping_Link(s, s.Outcome);
    if (!restored) return Finish(s, QV_PORT_SETTINGS);
    s.Phase = T1Phase::Resynchronising;
    // A card that asked for more time and then ran out of frames is working on the command:
    // starting it over would execute it twice.
    if (s.OutOfTime || (s.FramesSpent && s.WorkingOnIt) || s.Restarts >= kMaxRestarts)
        return Power_Down(s);
    s.Awaiting = Pending::Resync;
    return T1Action{Kind::Resync};
}

// A wait that a WTX request prolonged ends with the attempt, whatever ended it.
T1Action End_Attempt(T1State& s) {
    if (!s.Prolonged) return Close_Attempt(s, true);
    s.Prolonged = false;
    return Set_Timeout(s, Pending::EndRestore, s.Waits.TransactMs);
}

T1Action Finish_Attempt(T1State& s, ResultCode r) {
    s.GiveUp = false;
    s.Outcome = r;
    return End_Attempt(s);
}

T1Action Give_Up_Attempt(T1State& s) {
    s.GiveUp = true;
    return End_Attempt(s);
}

T1Action Send_Next_Block(T1State& s) {
    s.Phase = T1Phase::Sending;
    if (s.Sent >= s.Length) return Finish_Attempt(s, QV_OK);
    const std::int32_t remaining = s.Length - s.Sent;
    // A card that announced an information field of 0 bytes cannot be sent anything.
    if (s.Ifsc == 0) return Finish_Attempt(s, QV_T1_FAILED);
    if (remaining <= s.Ifsc) {
        s.BlockLength = static_cast<std::uint8_t>(remaining);
        s.SendPcb &= static_cast<std::uint8_t>(~t1::kIBlockMore);
    } else {
        s.BlockLength = s.Ifsc;
        s.SendPcb |= t1::kIBlockMore;
    }
    s.LastNs = t1::Ns(s.SendPcb);
    s.Sent += s.BlockLength;
    s.Phase = T1Phase::AwaitingAck;
    return Send(s, Pending::Block, s.SendPcb, s.Position, s.BlockLength);
}

// One pass from the first command byte, with the link's N(S) (0 after a resynchronisation),
// nothing collected.
T1Action Begin_Attempt(T1State& s) {
    s.SendPcb = s.Link && s.Link->NextNs ? t1::kIBlockNs : 0;
    s.Answered = false;
    s.Sent = 0;
    s.Position = s.Command;
    s.Abort = false;
    s.Repeats = 0;
    s.Retransmissions = 0;
    s.SRequests = 0;
    s.Frames = 0;
    s.WorkingOnIt = false;
    s.FramesSpent = false;
    s.ResponseLength = 0;
    return Send_Next_Block(s);
}

T1Action Send_Again(T1State& s) {
    if (++s.Retransmissions > kMaxRetransmissions) return Give_Up_Attempt(s);
    s.Sent -= s.BlockLength;
    return Send_Next_Block(s);
}

// The card's block did not arrive: ask for it with R-blocks, twice at most.
T1Action Ask_Again(T1State& s) {
    if (s.AskAttempt >= kNoBlockAttempts) return Give_Up_Attempt(s);
    s.Phase = T1Phase::AskingAgain;
    return Send(s, Pending::Block, t1::R_Block(t1::Ns(s.SendPcb)), nullptr, 0);
}

std::uint8_t First_Inf_Byte(const T1Event& rx) {
    return rx.InfLength > 0 && rx.Inf ? rx.Inf[0] : 0;
}

// The card's request answered with r, in the phase it came in: an abort asked for while sending
// ends the sending once the card acknowledges; in the card's chain it has no further effect.
// True when the exchange goes on with the card's next block.
bool S_Answer_Goes_On(T1State& s, ResultCode r) {
    if (s.Phase == T1Phase::AwaitingAck && r == QV_T1_ABORTED) s.Abort = true;
    return r == QV_OK || r == QV_T1_ABORTED;
}

T1Action S_Answer_Ends(T1State& s, ResultCode r) {
    if (s.Phase == T1Phase::ReceivingChain && r == QV_T1_FAILED) return Give_Up_Attempt(s);
    return Finish_Attempt(s, r);
}

T1Action Send_S_Answer(T1State& s, std::uint8_t pcb, std::uint8_t n) {
    return Send(s, Pending::SAnswer, pcb, n ? &s.SValue : nullptr, n);
}

// Answers an S-block request of the card; past the bound of requests that do not prolong the
// wait the attempt resynchronises.
T1Action Answer_S_Request(T1State& s) {
    const std::uint8_t type = t1::S_Type(s.Rx.Pcb);
    s.SType = type;
    s.SValue = First_Inf_Byte(s.Rx);
    if (type != t1::kSTypeWtx && ++s.SRequests > kMaxSRequests) return Give_Up_Attempt(s);
    switch (type) {
        case t1::kSTypeIfs:
            // Refused like a block of unknown kind.
            if (s.SValue == 0) return S_Answer_Ends(s, QV_T1_FAILED);
            s.Ifsc = s.SValue;
            return Send_S_Answer(s, t1::kIfsResponse, 1);
        case t1::kSTypeAbort:
            return Send_S_Answer(s, t1::kAbortResponse, 0);
        case t1::kSTypeWtx:
            // The time-out is prolonged before the answer goes out.
            return Set_Timeout(s, Pending::WtxTimeout,
                               Wtx_Wait_Ms(s.Waits, s.SValue, s.Budget.LeftMs(s.NowMs)));
        default:
            return S_Answer_Ends(s, QV_T1_FAILED);
    }
}

// The card has started its response, or sent its chain's next block: collect it.
T1Action Collect_Response(T1State& s) {
    const std::uint32_t n = static_cast<std::uint32_t>(s.Rx.InfLength);
    if (s.ResponseLength + n > s.Capacity) return Finish_Attempt(s, QV_T1_FAILED);
    if (n > 0) std::memcpy(s.Response + s.ResponseLength, s.Rx.Inf, n);
    s.ResponseLength += n;
    if (!t1::More(s.Rx.Pcb)) {
        s.Answered = true;
        return Finish_Attempt(s, s.Rx.Result);
    }
    // Acknowledge with N(R) the inverse of the card's N(S).
    s.SendPcb = t1::R_Block(!t1::Ns(s.Rx.Pcb));
    s.Phase = T1Phase::ReceivingChain;
    return Send(s, Pending::Block, s.SendPcb, nullptr, 0);
}

// A block that answers the I-block last sent.
T1Action Handle_Block(T1State& s) {
    s.Phase = T1Phase::AwaitingAck;
    const std::uint8_t pcb = s.Rx.Pcb;
    if (t1::Is_I_Block(pcb)) return Collect_Response(s);
    if (t1::Is_R_Block(pcb)) {
        if (t1::Nr(pcb) == t1::Ns(s.SendPcb)) return Send_Again(s);
        if (s.Abort) return Finish_Attempt(s, QV_T1_ABORTED);
        s.SendPcb ^= t1::kIBlockNs;
        s.Position += s.BlockLength;
        s.Retransmissions = 0;
        return Send_Next_Block(s);
    }
    return Answer_S_Request(s);
}

T1Action On_Block_Awaiting_Ack(T1State& s, bool block) {
    if (block) return Handle_Block(s);
    s.AskAttempt = 1;
    return Ask_Again(s);
}

T1Action On_Block_Asking_Again(T1State& s, bool block) {
    const std::uint8_t pcb = s.Rx.Pcb;
    if (block) {
        if (!t1::Is_R_Block(pcb)) return Handle_Block(s);
        if (t1::Nr(pcb) == t1::Ns(s.SendPcb)) return Send_Again(s);
        // The card acknowledged a block that was not the last: the next one goes out.
        if (s.Length - s.Sent > s.Ifsc) return Handle_Block(s);
    }
    ++s.AskAttempt;
    return Ask_Again(s);
}

T1Action On_Block_In_Chain(T1State& s, bool block) {
    const std::uint8_t pcb = s.Rx.Pcb;
    if (!block || t1::Is_R_Block(pcb)) {
        if (++s.Repeats > kMaxChainRepeats) return Give_Up_Attempt(s);
        return Send(s, Pending::Block, s.SendPcb, nullptr, 0);
    }
    if (t1::Is_I_Block(pcb)) {
        if (t1::Ns(pcb) != t1::Nr(s.SendPcb)) return Finish_Attempt(s, QV_T1_FAILED);
        return s.Repeats < kMaxChainRepeats ? Collect_Response(s) : Give_Up_Attempt(s);
    }
    return Answer_S_Request(s);
}

// The block received (its wait restored where a WTX request had prolonged it), by the bounds
// first: the frame that spends a budget is still read, not acted on, so that no answer to a
// block we sent is left on the line for the resynchronisation to mistake for its own.
T1Action On_Receive(T1State& s) {
    s.OutOfTime = s.Budget.LeftMs(s.NowMs) == 0;
    s.FramesSpent = ++s.Frames >= kMaxFrames;
    if (s.FramesSpent || s.OutOfTime) return Give_Up_Attempt(s);
    const ResultCode r = s.Rx.Result;
    if (r == QV_BAD_CHECKSUM) return Finish_Attempt(s, QV_BAD_CHECKSUM);
    const bool delivered = r == QV_OK || r == QV_STATUS_WORD || r == QV_EMPTY_REPLY;
    const bool block = delivered && !(s.Rx.InfLength == 2 && Is_No_Block_Report(s.Rx.Sw));
    switch (s.Phase) {
        case T1Phase::AwaitingAck:
            return On_Block_Awaiting_Ack(s, block);
        case T1Phase::AskingAgain:
            return On_Block_Asking_Again(s, block);
        case T1Phase::ReceivingChain:
            return On_Block_In_Chain(s, block);
        default:
            return Finish(s, QV_T1_FAILED);
    }
}

T1Action On_Received(T1State& s, const T1Event& e) {
    s.Rx = e;
    if (!s.Prolonged) return On_Receive(s);
    s.Prolonged = false;
    return Set_Timeout(s, Pending::Restore, s.Waits.TransactMs);
}

// What the card's request was answered with, once its answer went out (sendResult) or not.
ResultCode S_Answer_Result(const T1State& s, ResultCode sendResult) {
    if (sendResult != QV_OK) return sendResult;
    return s.SType == t1::kSTypeAbort ? QV_T1_ABORTED : QV_OK;
}

T1Action On_S_Answer(T1State& s, const T1Event& e) {
    const bool sent = e.What == T1Event::Kind::Received;
    const ResultCode r = S_Answer_Result(s, sent ? QV_OK : e.Result);
    if (s.SType == t1::kSTypeWtx) {
        // The wait stays prolonged, but a send refused as a port setting is taken as the
        // time-out's own refusal.
        if (r == QV_PORT_SETTINGS) s.Prolonged = false;
        if (r == QV_OK) s.WorkingOnIt = true;
    }
    if (!S_Answer_Goes_On(s, r)) return S_Answer_Ends(s, r);
    return On_Received(s, e);
}

T1Action Mismatch(T1State& s) {
    return Finish(s, QV_T1_FAILED);
}

}  // namespace

void T1_Begin(T1State& s, const std::uint8_t* command, std::int32_t length,
              std::uint8_t* response, std::uint32_t capacity, T1Link* link, std::uint8_t ifsc,
              const T1Waits& waits, std::uint32_t startMs) {
    s = T1State{};
    s.Command = command;
    s.Length = length;
    s.Response = response;
    s.Capacity = capacity;
    s.Link = link;
    s.Ifsc = ifsc;
    s.Waits = waits;
    s.Budget = t1::Budget{startMs, t1::kExchangeBudgetMs};
}

T1Action T1_Step(T1State& s, const T1Event& e) {
    using Ev = T1Event::Kind;
    if (s.Phase == T1Phase::Done) return Finish(s, s.Outcome);
    s.NowMs = e.NowMs;
    if (e.What == Ev::Start) return s.Awaiting == Pending::None ? Begin_Attempt(s) : Mismatch(s);
    switch (s.Awaiting) {
        case Pending::Block:
            if (e.What == Ev::SendFailed) return Finish_Attempt(s, e.Result);
            if (e.What == Ev::Received) return On_Received(s, e);
            break;
        case Pending::SAnswer:
            if (e.What == Ev::SendFailed || e.What == Ev::Received) return On_S_Answer(s, e);
            break;
        case Pending::Restore:
            if (e.What != Ev::TimeoutSet) break;
            return e.Ok ? On_Receive(s) : Finish_Attempt(s, QV_PORT_SETTINGS);
        case Pending::WtxTimeout:
            if (e.What != Ev::TimeoutSet) break;
            if (!e.Ok) return S_Answer_Ends(s, QV_PORT_SETTINGS);
            s.Prolonged = true;
            return Send_S_Answer(s, t1::kWtxResponse, 1);
        case Pending::EndRestore:
            if (e.What == Ev::TimeoutSet) return Close_Attempt(s, e.Ok);
            break;
        case Pending::Resync:
            if (e.What != Ev::Resynced) break;
            if (e.Result == QV_OK && s.Budget.LeftMs(e.NowMs) > 0) {
                ++s.Restarts;
                return Begin_Attempt(s);
            }
            return Power_Down(s);
        case Pending::PowerDown:
            if (e.What == Ev::PoweredDown) return Finish_Keeping_Link(s, QV_T1_FAILED);
            break;
        case Pending::None:
            break;
    }
    return Mismatch(s);
}

}  // namespace qv
