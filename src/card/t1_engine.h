// The T=1 exchange as a step function: a state, an event in, the next action out, no I/O.
// Card_Transact's loop carries out each action (the sends and receives, the read time-outs, the
// resynchronisation, the power-down) and hands back what came of it.
#pragma once

#include <cstdint>

#include "card/t1_blocks.h"
#include "state/library.h"

namespace qv {

// Where an exchange stands.
enum class T1Phase : std::uint8_t {
    Sending,         // the next I-block of the command is to go out
    AwaitingAck,     // an I-block is out: its acknowledgement, the card's answer or a request awaited
    AskingAgain,     // the card's block was lost: R-blocks ask for it
    ReceivingChain,  // the card's answer comes in chained blocks, each acknowledged
    Resynchronising, // the attempt failed: a resynchronisation, then a fresh attempt or the power-down
    Done,
};

// What came of the action last asked for.
struct T1Event {
    enum class Kind : std::uint8_t {
        Start,        // the exchange begins
        SendFailed,   // Result: the send's
        Received,     // the block was sent; Result, Pcb, Inf, InfLength and Sw: the receive's
        TimeoutSet,   // Ok: the read time-out was taken
        Resynced,     // Result: the resynchronisation's
        PoweredDown,
    };
    Kind What = Kind::Start;
    std::uint32_t NowMs = 0;  // the Os clock once the action was carried out
    ResultCode Result = QV_OK;
    bool Ok = false;
    std::uint8_t Pcb = 0;
    const std::uint8_t* Inf = nullptr;
    std::int32_t InfLength = 0;
    std::uint16_t Sw = 0;  // the status word the reader's reply left
};

struct T1Action {
    enum class Kind : std::uint8_t {
        SendBlock,       // send Pcb with Inf[0, InfLength) to the block address, then receive
        SetReadTimeout,  // TimeoutMs
        Resync,          // within the exchange's budget
        PowerDown,       // the card of the current card type
        Finish,          // the exchange ends with Result
    };
    Kind What = Kind::Finish;
    std::uint8_t Pcb = 0;
    const std::uint8_t* Inf = nullptr;
    std::uint8_t InfLength = 0;
    std::uint32_t TimeoutMs = 0;
    ResultCode Result = QV_OK;
};

// The waits a WTX request prolongs.
struct T1Waits {
    std::uint32_t TransactMs;  // the transaction's own read time-out
    std::uint32_t ResponseMs;  // the card's response time-out
    bool Serial;               // the serial line adds a WTX's extra time to ResponseMs
};

struct T1State {
    const std::uint8_t* Command = nullptr;
    std::int32_t Length = 0;
    std::uint8_t* Response = nullptr;
    std::uint32_t Capacity = 0;
    std::uint32_t ResponseLength = 0;
    // The card's link (nullptr: none kept): the first I-block takes its N(S) at each attempt,
    // and the exchange's end leaves the next one, or the link out of sync.
    T1Link* Link = nullptr;
    std::uint8_t Ifsc = 0;  // the card's information field, as its IFS requests leave it
    T1Waits Waits{0, 0, true};
    t1::Budget Budget{0, t1::kExchangeBudgetMs};
    T1Phase Phase = T1Phase::Sending;

    // The engine's own from here on.
    enum class Pending : std::uint8_t {
        Block, SAnswer, Restore, WtxTimeout, EndRestore, Resync, PowerDown, None
    };
    Pending Awaiting = Pending::None;
    std::uint32_t NowMs = 0;
    T1Event Rx;  // the block last received, held while the read time-out is restored
    std::uint8_t SendPcb = 0;
    std::uint8_t BlockLength = 0;
    std::int32_t Sent = 0;
    const std::uint8_t* Position = nullptr;
    std::uint8_t SType = 0;   // the request whose answer is out
    std::uint8_t SValue = 0;  // the INF byte of that answer
    bool LastNs = false;      // N(S) of the I-block last sent
    bool Answered = false;    // the card's last block of its answer is in
    bool Abort = false;
    bool Prolonged = false;   // the wait under way is a WTX request's
    bool WorkingOnIt = false; // the card asked for more time in this attempt
    bool FramesSpent = false;
    bool OutOfTime = false;
    bool GiveUp = false;      // the attempt ends in a resynchronisation, not in Outcome
    ResultCode Outcome = QV_OK;
    int AskAttempt = 0;
    int Repeats = 0;
    int Retransmissions = 0;
    int SRequests = 0;
    int Frames = 0;
    int Restarts = 0;
};

// startMs: the Os clock when the exchange began (its opening resynchronisation), from which its
// budget runs. The response goes to response[0, capacity).
void T1_Begin(T1State& s, const std::uint8_t* command, std::int32_t length,
              std::uint8_t* response, std::uint32_t capacity, T1Link* link, std::uint8_t ifsc,
              const T1Waits& waits, std::uint32_t startMs);

// The next action for the event; T1Event::Kind::Start first. An event that does not answer the
// action last asked for ends the exchange with QV_T1_FAILED.
T1Action T1_Step(T1State& s, const T1Event& e);

}  // namespace qv
