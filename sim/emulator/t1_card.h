// The card side of the T=1 block protocol: send and receive sequence numbers, chaining both
// ways (the card accepts INF up to its IFSC and sends at most IFSD bytes a block),
// acknowledgements and retransmission on request, S(RESYNCH), S(IFS), S(ABORT), and, when
// asked to, S(IFS), S(WTX) and S(ABORT) requests of its own.
#pragma once

#include "apdu.h"
#include "card_commands.h"
#include "t1_block.h"

namespace qv::emu {

// What the card does of its own accord while answering one host block.
struct T1Requests {
    bool abort = false;    // S(ABORT request) instead of the answer
    int ifs = -1;          // S(IFS request) with this value first, then the answer
    int wtx = -1;          // S(WTX request) with this multiplier first, the answer comes late
    bool endless = false;  // its I-blocks keep M set, with filler, for as long as this holds
};

class T1Card {
  public:
    static constexpr std::uint8_t kDefaultIfsd = 32;
    static constexpr std::uint8_t kFiller = 0xA5;

    // Power-up: sequence numbers 0, nothing pending, IFSC as the ATR gives it.
    void Reset(std::uint8_t ifsc);
    // One block from the host; the card always answers with one block. extraDelayUs receives
    // the time the card takes beyond its usual processing (after a WTX it answers late).
    T1Block OnBlock(CardCommands& app, const T1Block& in, const T1Requests& req,
                    std::uint64_t* extraDelayUs);

    std::uint8_t Ifsc() const { return ifsc_; }
    std::uint8_t Ifsd() const { return ifsd_; }
    // How late the answer after a WTX comes: 0 means the time the card asked for
    // (2^value x 100 ms), otherwise this many microseconds.
    std::uint64_t wtxAnswerUs = 0;

  private:
    enum class Next { Ack, IBlock };
    void DropChains();
    T1Block Remember(T1Block b);
    T1Block Repeat();
    T1Block Act(Next what, const T1Requests& req);
    T1Block Do(Next what, bool endless);
    T1Block OnSBlock(CardCommands& app, const T1Block& in, const T1Requests& req,
                     std::uint64_t* extraDelayUs);
    T1Block OnIBlock(CardCommands& app, const T1Block& in, const T1Requests& req);
    std::uint64_t WtxDelayUs(std::uint8_t value) const;

    int ns_ = 0;  // N(S) of the card's next new I-block
    int nr_ = 0;  // N(S) the card expects in the host's next I-block
    std::uint8_t ifsc_ = 32;
    std::uint8_t ifsd_ = kDefaultIfsd;
    Bytes command_;
    bool commandTooLong_ = false;
    Bytes response_;
    std::size_t sent_ = 0;
    bool chaining_ = false;  // the card's last I-block had M set
    int lastINs_ = 0;
    std::uint8_t awaiting_ = 0;  // PCB of the card's S request waiting for its response
    Next afterS_ = Next::Ack;
    bool afterSEndless_ = false;
    std::uint8_t wtxValue_ = 0;
    T1Block last_;
    bool haveLast_ = false;
};

}  // namespace qv::emu
