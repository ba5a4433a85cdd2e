// A reader on a SimOs with a scripted T=1 card behind it: the port is open and the card in
// both slots has been powered up as a T=1 card with a given IFSC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "interface/interface.h"
#include "link/link.h"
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

class T1Bench {
  public:
    explicit T1Bench(Wire w = Wire::Serial, std::uint8_t ifsc = 32)
        : wire(w), slot(w == Wire::Serial ? kCom1Slot : kUsb1Slot) {
        Plug(os, slot, &card, &serial, &usb);
        EXPECT_EQ(OpenSlot(lib, slot), 0);
        lib.Slot(slot).UseT1Type1 = 1;
        lib.Slot(slot).UseT1Type14 = 1;
        lib.Slot(slot).IFSC = ifsc;
        lib.rs.IFSC = ifsc;
    }
    T1Bench(const T1Bench&) = delete;
    T1Bench& operator=(const T1Bench&) = delete;

    sim::SimOs os;
    Library lib{os};
    const Wire wire;
    const int slot;
    T1Script card;
    sim::SerialDevice* serial = nullptr;
    sim::UsbDevice* usb = nullptr;

    // The command as it stands, through the reader transaction with the T=1 flag set.
    Outcome Transact(const Bytes& command, std::uint8_t cardType = 1) {
        ReaderState& rs = lib.rs;
        rs.CardType = cardType;
        rs.FrameAddr = static_cast<std::uint8_t>(cardType << 4);
        // A guard zone behind the caller's storage shows any write past its end.
        std::uint8_t storage[kApduResponseStorage + kGuard];
        std::memset(storage, kGuardByte, sizeof storage);
        ReaderReply reply{storage, 0, kApduResponseStorage};
        Outcome o;
        o.result = Reader_Transact(lib, command.data(), static_cast<std::int32_t>(command.size()),
                                   reply, kApduTimeLimit, 1);
        if (reply.length > 0) o.response.assign(storage, storage + reply.length);
        for (int i = kApduResponseStorage; i < kApduResponseStorage + kGuard; ++i)
            o.storageIntact = o.storageIntact && storage[i] == kGuardByte;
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

    // The card heard every block its script expects, in order, and nothing past the script.
    ::testing::AssertionResult ScriptMet() const {
        if (!card.mismatches.empty())
            return ::testing::AssertionFailure() << ::testing::PrintToString(card.mismatches);
        if (card.StepsLeft() != 0)
            return ::testing::AssertionFailure() << card.StepsLeft() << " steps never reached";
        return ::testing::AssertionSuccess();
    }

    // Every frame the host wrote, whole, in order.
    std::vector<Bytes> FramesWritten() const {
        std::vector<Bytes> frames;
        for (const sim::TimedBytes& t : serial ? serial->writes : usb->framesWritten)
            frames.push_back(t.bytes);
        return frames;
    }

    // The blocks the host sent to the card's node address, leaving out the reader's frames.
    std::vector<sim::HostBlock> CardBlocks() const {
        std::vector<sim::HostBlock> out;
        for (const sim::HostBlock& b : card.heard)
            if (b.address != kReaderAddress) out.push_back(b);
        return out;
    }

  private:
    static constexpr int kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0xA5;
};

}  // namespace qv::test
