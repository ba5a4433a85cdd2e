// A reader on a SimOs with a scripted T=1 card behind it: the port is open and the card in
// both slots has been powered up as a T=1 card with a given IFSC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "card/card_transact.h"
#include "interface/interface.h"
#include "sim_fixture.h"
#include "t1_script.h"

namespace qv::test {

using sim::CardBlock;
using sim::T1Script;

// What one exchange gave back.
struct Outcome {
    ResultCode result = -9999;
    Bytes response;
    bool storageIntact = true;  // nothing written past the caller's 512 bytes
};

// The card's plain success status word.
inline const Bytes kOk = Hex("90 00");

// The power-down command for a card type, as the reader hears it.
inline Bytes PowerDownFrame(std::uint8_t cardType) {
    return Frame(0xF0, 0x00, {0xB0, 0x03, 0x00, cardType, 0x00});
}

class T1Bench : public BasicBench<sim::SimOs, T1Script> {
  public:
    explicit T1Bench(Wire w = Wire::Serial, std::uint8_t ifsc = 32) : BasicBench(w) {
        EXPECT_EQ(Open(), QV_OK);
        Slot().UseT1Type1 = 1;
        Slot().UseT1Type14 = 1;
        Slot().IFSC = ifsc;
        lib.rs.IFSC = ifsc;
    }

    // The scripted T=1 card is the peer behind the reader.
    T1Script& card = peer;

    // The command as it stands, through the reader transaction with the T=1 flag set.
    Outcome Transact(const Bytes& command, std::uint8_t cardType = 1) {
        ReaderState& rs = lib.rs;
        rs.CardType = cardType;
        rs.FrameAddr = static_cast<std::uint8_t>(cardType << 4);
        GuardedStorage<kApduResponseStorage> storage;
        ReaderReply reply{storage.bytes, 0, kApduResponseStorage};
        Outcome o;
        o.result = Card_Transact(lib, command.data(), static_cast<std::int32_t>(command.size()),
                                 reply, kApduTimeLimit, 1);
        if (reply.Length > 0) o.response.assign(storage.bytes, storage.bytes + reply.Length);
        o.storageIntact = storage.GuardIntact();
        return o;
    }

    // A command APDU through the exported entry point.
    Outcome Apdu(const Bytes& apdu) {
        std::uint8_t out[kApduResponseStorage] = {};
        std::int32_t length = -1;
        Outcome o;
        o.result =
            Exchange_APDU(lib, apdu.data(), static_cast<std::int32_t>(apdu.size()), out, &length);
        if (length > 0) o.response.assign(out, out + length);
        return o;
    }

    // How long a read waits for a card that stays silent, at the exchange's time-out.
    std::uint64_t SilentReadMs() const {
        return serial ? std::uint64_t{kReadMultiplierMs} * kRxBufferSize + 100u * kApduTimeLimit
                      : 100u * kApduTimeLimit;
    }

    // Every frame the host wrote, whole, in order.
    std::vector<Bytes> FramesWritten() const { return FramesSent(); }

    // The blocks the host sent to the card's node address, leaving out the reader's frames.
    std::vector<sim::HostBlock> CardBlocks() const {
        std::vector<sim::HostBlock> out;
        for (const sim::HostBlock& b : card.heard)
            if (b.address != kReaderAddress) out.push_back(b);
        return out;
    }
};

}  // namespace qv::test
