// One command to a T=1 card: the chain of I-blocks out, the card's R- and S-blocks, the chained
// response in, and resynchronisation when the exchange cannot be brought back on track.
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
//  - IFS requests of 0 and WTX ceilings are handled in T1_Answer_S_Request.
#include <cstring>

#include "card/card.h"
#include "card/t1.h"
#include "card/t1_blocks.h"
#include "link/link.h"
#include "transport/transport.h"

namespace qv {

namespace {

constexpr int kNoBlockAttempts = 3;
constexpr int kMaxChainRepeats = 3;
constexpr int kMaxRetransmissions = 3;
constexpr int kMaxSRequests = 16;
constexpr int kMaxFrames = 1024;
constexpr int kMaxRestarts = 3;

// What the exchange does next; any other value is a result that ends it.
constexpr ResultCode kNextBlock = -1000;
constexpr ResultCode kResync = -1001;
constexpr ResultCode kHandleBlock = -1002;

// Stop: the exchange ends with, or resynchronises on, stopResult_.
enum class Received { Block, NoBlock, Stop };

class Exchange {
  public:
    Exchange(Library& lib, const std::uint8_t* command, std::int32_t length, std::uint8_t* response,
             std::uint32_t* responseLength, std::uint32_t capacity, std::uint32_t startMs)
        : lib_(lib),
          command_(command),
          length_(length),
          response_(response),
          responseLength_(responseLength),
          capacity_(capacity),
          budget_{startMs, t1::kExchangeBudgetMs} {}

    ResultCode Run() {
        for (int restarts = 0;; ++restarts) {
            const ResultCode r = Attempt();
            // A wait that a WTX request prolonged ends with the attempt, whatever ended it.
            const bool restored = !prolonged_ || Restore_Wait();
            if (r != kResync) return r;
            if (!restored) return QV_PORT_SETTINGS;
            const bool again = !outOfTime_ && !(framesSpent_ && workingOnIt_) &&
                               restarts < kMaxRestarts && T1_Resync(lib_, &budget_) == QV_OK &&
                               budget_.LeftMs(lib_.os.ClockMs()) > 0;
            if (!again) {
                std::int32_t length = 0;
                Power_Down_Card(lib_, lib_.rs.CardType, rxData_, &length);
                return QV_T1_FAILED;
            }
        }
    }

  private:
    // One pass from the first command byte, N(S) 0, nothing collected.
    ResultCode Attempt() {
        sendPcb_ = 0;
        sent_ = 0;
        position_ = command_;
        abort_ = false;
        repeats_ = 0;
        retransmissions_ = 0;
        sRequests_ = 0;
        frames_ = 0;
        workingOnIt_ = false;
        framesSpent_ = false;
        *responseLength_ = 0;
        for (;;) {
            const ResultCode r = Send_Next_Block();
            if (r != kNextBlock) return r;
        }
    }

    ResultCode Send_Next_Block() {
        if (sent_ >= length_) return QV_OK;
        const std::int32_t remaining = length_ - sent_;
        const std::uint8_t ifsc = lib_.rs.IFSC;
        // A card that announced an information field of 0 bytes cannot be sent anything.
        if (ifsc == 0) return QV_T1_FAILED;
        if (remaining <= ifsc) {
            blockLength_ = static_cast<std::uint8_t>(remaining);
            sendPcb_ &= static_cast<std::uint8_t>(~t1::kIBlockMore);
        } else {
            blockLength_ = ifsc;
            sendPcb_ |= t1::kIBlockMore;
        }
        const ResultCode sent =
            Send_Frame(lib_, t1::kBlockAddress, sendPcb_, blockLength_, position_, blockLength_);
        if (sent != QV_OK) return sent;
        sent_ += blockLength_;
        return Await_Answer();
    }

    // Waits for the card's answer to the I-block last sent, and acts on it.
    ResultCode Await_Answer() {
        ResultCode r = Wait_For_Block();
        while (r == kHandleBlock)
            r = Handle_Block();
        return r;
    }

    // The card's block did not arrive: ask for it with R-blocks, twice at most.
    ResultCode Recover_No_Block() {
        for (int attempt = 1;;) {
            if (attempt >= kNoBlockAttempts) return kResync;
            const ResultCode sent = Send_R_Block(t1::R_Block(t1::Ns(sendPcb_)));
            if (sent != QV_OK) return sent;
            const Received got = Receive();
            if (got == Received::Stop) return stopResult_;
            if (got == Received::NoBlock) {
                ++attempt;
                continue;
            }
            const std::uint8_t pcb = header_[1];
            if (!t1::Is_R_Block(pcb)) return kHandleBlock;
            if (t1::Nr(pcb) == t1::Ns(sendPcb_)) return Send_Again();
            if (length_ - sent_ > lib_.rs.IFSC) return kHandleBlock;
            ++attempt;
        }
    }

    // Acts on a block received during the sending phase.
    ResultCode Handle_Block() {
        const std::uint8_t pcb = header_[1];
        if (t1::Is_I_Block(pcb)) return Collect_Response();
        if (t1::Is_R_Block(pcb)) {
            if (t1::Nr(pcb) == t1::Ns(sendPcb_)) return Send_Again();
            if (abort_) return QV_T1_ABORTED;
            sendPcb_ ^= t1::kIBlockNs;
            position_ += blockLength_;
            retransmissions_ = 0;
            return kNextBlock;
        }
        const ResultCode r = Answer_S_Request(pcb);
        if (r == QV_T1_ABORTED) abort_ = true;
        return r != QV_OK && r != QV_T1_ABORTED ? r : Wait_For_Block();
    }

    // Receives the card's next block; kHandleBlock when there is one to act on.
    ResultCode Wait_For_Block() {
        const Received got = Receive();
        if (got == Received::Stop) return stopResult_;
        if (got == Received::NoBlock) return Recover_No_Block();
        return kHandleBlock;
    }

    ResultCode Send_Again() {
        if (++retransmissions_ > kMaxRetransmissions) return kResync;
        sent_ -= blockLength_;
        return kNextBlock;
    }

    // The card has started its response: collect it, chained or not.
    ResultCode Collect_Response() {
        for (;;) {
            const std::uint32_t n = static_cast<std::uint32_t>(rx_.Length);
            if (*responseLength_ + n > capacity_) return QV_T1_FAILED;
            std::memcpy(response_ + *responseLength_, rxData_, n);
            *responseLength_ += n;
            const std::uint8_t pcb = header_[1];
            if (!t1::More(pcb)) return rxResult_;
            // Acknowledge with N(R) the inverse of the card's N(S).
            sendPcb_ = t1::R_Block(!t1::Ns(pcb));
            const ResultCode sent = Send_R_Block(sendPcb_);
            if (sent != QV_OK) return sent;
            const ResultCode r = Await_Chained_Block();
            if (r != kHandleBlock) return r;
        }
    }

    // Waits for the next I-block of the card's chain; kHandleBlock when one is to be collected.
    ResultCode Await_Chained_Block() {
        for (;;) {
            const Received got = Receive();
            if (got == Received::Stop) return stopResult_;
            const std::uint8_t pcb = header_[1];
            if (got == Received::NoBlock || t1::Is_R_Block(pcb)) {
                if (++repeats_ > kMaxChainRepeats) return kResync;
                const ResultCode sent = Send_R_Block(sendPcb_);
                if (sent != QV_OK) return sent;
                continue;
            }
            if (t1::Is_I_Block(pcb)) {
                if (t1::Ns(pcb) != t1::Nr(sendPcb_)) return QV_T1_FAILED;
                return repeats_ < kMaxChainRepeats ? kHandleBlock : kResync;
            }
            const ResultCode r = Answer_S_Request(pcb);
            // An abort request has no further effect once the card is answering.
            if (r == QV_T1_FAILED) return kResync;
            if (r != QV_OK && r != QV_T1_ABORTED) return r;
        }
    }

    // Answers an S-block request of the card; kResync past the bound of requests that do not
    // prolong the wait.
    ResultCode Answer_S_Request(std::uint8_t pcb) {
        const std::uint8_t type = t1::S_Type(pcb);
        const bool wtx = type == t1::kSTypeWtx;
        if (!wtx && ++sRequests_ > kMaxSRequests) return kResync;
        const ResultCode r =
            T1_Answer_S_Request(lib_, type, First_Inf_Byte(), budget_.LeftMs(lib_.os.ClockMs()));
        // The time-out is prolonged before the answer goes out, so also when sending it failed.
        if (wtx && r != QV_PORT_SETTINGS) prolonged_ = true;
        if (wtx && r == QV_OK) workingOnIt_ = true;
        return r;
    }

    bool Restore_Wait() {
        prolonged_ = false;
        return Set_Read_Timeout(lib_, lib_.rs.TransactTimeoutMs);
    }

    Received Stop(ResultCode r) {
        stopResult_ = r;
        return Received::Stop;
    }

    Received Receive() {
        rx_ = ReaderReply{rxData_, 0};
        rxResult_ = Receive_Frame(lib_, header_, rx_);
        if (prolonged_ && !Restore_Wait()) return Stop(QV_PORT_SETTINGS);
        // The frame that spends a budget is still read, not acted on: no answer to a block we
        // sent may be left on the line for the resynchronisation to mistake for its own.
        outOfTime_ = budget_.LeftMs(lib_.os.ClockMs()) == 0;
        framesSpent_ = ++frames_ >= kMaxFrames;
        if (framesSpent_ || outOfTime_) return Stop(kResync);
        if (rxResult_ == QV_BAD_CHECKSUM) return Stop(QV_BAD_CHECKSUM);
        if (rxResult_ != QV_OK && rxResult_ != QV_STATUS_WORD && rxResult_ != QV_EMPTY_REPLY)
            return Received::NoBlock;
        // The reader's own report that the card's block did not arrive intact.
        const std::uint16_t sw = lib_.rs.LastSW;
        if (rx_.Length == 2 && (sw == 0x7007 || sw == 0x7012)) return Received::NoBlock;
        return Received::Block;
    }

    ResultCode Send_R_Block(std::uint8_t pcb) {
        return Send_Frame(lib_, t1::kBlockAddress, pcb, 0, nullptr, 0);
    }

    std::uint8_t First_Inf_Byte() const { return rx_.Length > 0 ? rxData_[0] : 0; }

    Library& lib_;
    const std::uint8_t* command_;
    std::int32_t length_;
    std::uint8_t* response_;
    std::uint32_t* responseLength_;
    std::uint32_t capacity_;
    t1::Budget budget_;
    bool outOfTime_ = false;
    bool prolonged_ = false;    // the wait under way is a WTX request's
    bool workingOnIt_ = false;  // the card asked for more time in this attempt
    bool framesSpent_ = false;

    std::uint8_t sendPcb_ = 0;
    std::int32_t sent_ = 0;
    const std::uint8_t* position_ = nullptr;
    std::uint8_t blockLength_ = 0;
    bool abort_ = false;
    int repeats_ = 0;
    int retransmissions_ = 0;
    int sRequests_ = 0;
    int frames_ = 0;

    std::uint8_t header_[3] = {};
    std::uint8_t rxData_[kReplyStorage] = {};
    ReaderReply rx_{rxData_, 0};
    ResultCode rxResult_ = QV_OK;
    ResultCode stopResult_ = QV_OK;
};

}  // namespace

ResultCode T1_Transceive(Library& lib, const std::uint8_t* command, std::int32_t length,
                         std::uint8_t* response, std::uint32_t* responseLength,
                         std::uint32_t responseCapacity, std::uint32_t startMs) {
    *responseLength = 0;
    Exchange exchange(lib, command, length, response, responseLength, responseCapacity, startMs);
    return exchange.Run();
}

}  // namespace qv
