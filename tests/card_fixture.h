// A reader on a SimOs, open without a handshake, with a scripted peer behind it: for the tests
// of card power-up, presence, power-down and APDUs. Every serial read time-out the host sets
// is logged against the number of frames the reader has heard by then.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "card/card.h"
#include "interface/interface.h"
#include "sim_fixture.h"

namespace qv::test {

// A SimOs that remembers every serial time-out it is given.
class TimeoutLoggingOs : public sim::SimOs {
  public:
    struct Entry {
        std::size_t framesHeard;  // frames the reader had heard when the time-out was set
        std::uint32_t readTotalConstant;
    };
    const sim::ScriptedPeer* peer = nullptr;
    std::vector<Entry> timeouts;

    // Setting a time-out fails once the reader has heard this many frames.
    std::size_t failSetAfterFrames = SIZE_MAX;

    bool SetCommTimeouts(Handle h, const CommTimeouts& t) override {
        const std::size_t heard = peer ? peer->heard.size() : 0;
        if (heard >= failSetAfterFrames) return false;
        if (host_.Chosen(t)) timeouts.push_back({heard, t.ReadTotalTimeoutConstant});
        return SimOs::SetCommTimeouts(h, t);
    }

  private:
    sim::HostTimeouts host_;
};

// A whole frame with control 0x00, its length's ninth bit set for 256 bytes or more.
inline Bytes Framed(std::uint8_t address, const Bytes& data) {
    return Frame(address, data.size() > 255 ? 0x08 : 0x00, data);
}
// A frame from the host to the reader itself, and the reader's reply to it.
inline Bytes ToReader(const Bytes& command) {
    return Framed(0xF0, command);
}
inline Bytes FromReader(const Bytes& data) {
    return Framed(0x0F, data);
}
// A frame to the card of a type, and the reply from it.
inline Bytes ToCard(std::uint8_t cardType, const Bytes& command) {
    return Framed(static_cast<std::uint8_t>(cardType << 4), command);
}
inline Bytes FromCard(std::uint8_t cardType, const Bytes& data) {
    return Framed(cardType, data);
}

inline const Bytes kSwOk = Hex("90 00");
inline const Bytes kActivateAsync = Hex("B0 09 00 01 00");
inline const Bytes kActivateMemory = Hex("B0 09 00 02 00");

inline Bytes PowerUpAsync(std::uint8_t cardType) {
    return {0xB0, 0x02, 0x01, cardType, 0x21};
}
inline Bytes PowerUpMemory(std::uint8_t cardType) {
    return {0xB0, 0x02, 0x02, cardType, 0x0C};
}

class CardBench : public BasicBench<TimeoutLoggingOs> {
  public:
    explicit CardBench(Wire w = Wire::Serial) : BasicBench(w) {
        os.peer = &peer;
        EXPECT_EQ(Open(), QV_OK);
    }

    // The reader powers an asynchronous card up with this reply and activates it with 90 00.
    void ScriptAsyncCard(std::uint8_t cardType, const Bytes& powerUpReply) {
        peer.Expect(ToReader(PowerUpAsync(cardType)), FromReader(powerUpReply));
        peer.Expect(ToReader(kActivateAsync), FromReader(kSwOk));
    }

    struct Answer {
        ResultCode result = -9999;
        Bytes bytes;  // as many as the length output says
        std::int32_t length = -1;
        bool guardIntact = true;  // nothing written past the 36 bytes of an answer
        bool untouched = true;    // nothing written at all
    };

    Answer PowerUp() {
        GuardedStorage<kAtrBufferSize> storage;
        Answer a;
        a.result = ICC_Power_Up(lib, storage.bytes, &a.length);
        if (a.length > 0)
            a.bytes.assign(storage.bytes, storage.bytes + std::min(a.length, kAtrBufferSize));
        a.guardIntact = storage.GuardIntact();
        a.untouched = storage.Untouched();
        return a;
    }

    // The frames the reader has heard, in order.
    const std::vector<Bytes>& Heard() const { return peer.heard; }

    // The read time-out last set: the serial line's total constant or the USB driver's.
    std::uint32_t ReadTimeoutMs() const {
        if (serial) return serial->timeouts.ReadTotalTimeoutConstant;
        return usb->timeoutsSet.empty() ? 0 : usb->timeoutsSet.back();
    }

    // The serial read time-outs set after the reader heard `frames` frames and before it heard
    // the next one.
    std::vector<std::uint32_t> SerialTimeoutsBeforeFrame(std::size_t frames) const {
        std::vector<std::uint32_t> out;
        for (const TimeoutLoggingOs::Entry& e : os.timeouts)
            if (e.framesHeard == frames) out.push_back(e.readTotalConstant);
        return out;
    }
};

}  // namespace qv::test
