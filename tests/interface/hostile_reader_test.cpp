// A reader that answers every frame with whatever a seeded generator makes of it: silence, line
// noise, frames with any header and length, good and broken check values, in bursts with gaps.
// Whatever it sends, every call returns, within bounded virtual time, and writes nothing past
// the caller's storage.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "card/card.h"
#include "interface/interface.h"
#include "link/frame_sum.h"
#include "ports/ports.h"
#include "scripted_peer.h"
#include "receive_mode_fixture.h"
#include "sim_os.h"
#include "transport/transport.h"

namespace qv::test {
namespace {

// Replies come from one generator seeded at construction, so a run repeats with the same seed and
// standard library. Adding, removing or reordering a Pick call changes everything drawn after it.
class HostileReader : public sim::Peer {
  public:
    explicit HostileReader(std::uint32_t seed) : rng_(seed) {}

    // The host's bytes are ignored; only their arrival time matters. The first burst starts 0 to 5
    // ms after them, and a draw of zero bursts leaves the host in silence.
    void OnHostBytes(sim::PeerOutput& out, std::uint64_t atUs, const std::uint8_t*, std::size_t,
                     std::uint32_t) override {
        std::uint64_t t = atUs + Pick(0, 5000);
        const int bursts = static_cast<int>(Pick(0, 3));
        for (int i = 0; i < bursts; ++i) {
            const sim::Bytes b = Burst();
            out.Send(t, b.data(), b.size());
            // The gap is added to the previous burst's start time: a burst at 2000 us and a draw
            // of 50 put the next one at 52000 us.
            t += Pick(0, 120) * 1000;  // sometimes a gap longer than the line's 40 ms
        }
    }

  private:
    // Both bounds are included, so Pick(0, 3) has four outcomes; lo must not exceed hi.
    std::uint64_t Pick(std::uint64_t lo, std::uint64_t hi) {
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng_);
    }

    // Draws 2 and 3 both fall to the default, so about half of the bursts are uncut frames.
    sim::Bytes Burst() {
        sim::Bytes b;
        switch (Pick(0, 3)) {
            case 0:  // line noise
                for (std::uint64_t n = Pick(1, 300); n > 0; --n)
                    b.push_back(static_cast<std::uint8_t>(Pick(0, 255)));
                return b;
            case 1:  // a frame cut short
                b = SomeFrame();
                // The cut comes after the check value was computed. Both ends of the range are
                // possible: nothing at all, or the whole frame.
                b.resize(Pick(0, b.size()));
                return b;
            default:
                return SomeFrame();
        }
    }

    sim::Bytes SomeFrame() {
        static constexpr std::uint8_t kAddresses[] = {0x01, 0x0F, 0x0E, 0x00, 0x10};
        const std::uint8_t address = kAddresses[Pick(0, 4)];
        // Drawn without regard to the data length, although bit 3 of this byte carries bit 8 of
        // the length in a frame.
        const std::uint8_t control = static_cast<std::uint8_t>(Pick(0, 255));
        // About three in four frames stay within 40 bytes; the rest range up to 300 and so can
        // pass the 255 that one length byte holds.
        const std::size_t n = Pick(0, 3) == 0 ? Pick(0, 300) : Pick(0, 40);
        sim::Bytes data(n);
        for (auto& d : data)
            d = static_cast<std::uint8_t>(Pick(0, 255));
        // Status words a reader and a card may end with, now and then.
        if (n >= 2 && Pick(0, 1)) {
            static constexpr std::uint8_t kSw1[] = {0x90, 0x70, 0xFF, 0x6A, 0x61, 0x6D};
            // The status word is written before the frame is built, so the check value covers it.
            data[n - 2] = kSw1[Pick(0, 5)];
            data[n - 1] = Pick(0, 1) ? 0x07 : 0x00;
        }
        sim::Bytes f = sim::Frame(address, control, data);
        // The sum travels low byte first, so this flips bit 0 of its high byte: A1 00 becomes A1
        // 01. About one frame in six is hit.
        if (Pick(0, 5) == 0) f[f.size() - 1] ^= 0x01;  // a broken check value
        return f;
    }

    std::mt19937 rng_;
};

// One way of attaching the reader: kind picks the simulated device and is also passed to
// Open_Port, and slot is the port slot the whole run uses.
struct WireCase {
    const char* name;
    const char* device;
    std::uint8_t kind;
    int slot;
};

class HostileReaderTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(HostileReaderTest, EveryCallReturnsAndStaysInItsStorage) {
    const WireCase& w = GetParam();
    sim::SimOs os;
    // Declared before the library, so the reader outlives it: locals are destroyed in reverse
    // order.
    HostileReader reader(20261222);
    if (w.kind == kOpenSerial)
        os.AddSerial(w.device, &reader);
    else
        os.AddUsb(w.device, &reader);
    Library lib(os, SuiteReceiveMode());
    // Open_Port is called directly here, so the test itself sets the current slot and, after the
    // open, both open flags.
    lib.rs.CurrentPortIndex = w.slot;
    ASSERT_EQ(Open_Port(lib, w.device, w.kind, static_cast<std::uint8_t>(w.slot), 300), QV_OK);
    lib.rs.PortOpen = 1;
    lib.Slot(w.slot).PortOpen = 1;

    // A generator apart from the reader's: the number of draws a reply takes does not shift the
    // choice of calls.
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    constexpr std::uint8_t kGuard = 0xA5;
    // Virtual time any one call may take: four T=1 attempts of 1024 frames, each waiting out a
    // prolonged time-out at worst, is far below this; a call that loops forever never ends.
    constexpr std::uint64_t kBoundMs = 24ull * 3600 * 1000;

    for (int i = 0; i < 3000; ++i) {
        PortSlot& slot = lib.Slot(w.slot);
        // Both card types get the same protocol flag, so the slot choice below cannot change
        // whether the card speaks T=1.
        slot.UseT1Type1 = slot.UseT1Type14 = static_cast<std::uint8_t>(pick(0, 1));
        // One call in four gets any byte, 0 and 255 included; the others use 32.
        lib.rs.IFSC = static_cast<std::uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : 32);
        Set_IFD(lib, pick(0, 1));
        const std::uint64_t before = os.NowMs();
        switch (pick(0, 3)) {
            case 0: {
                std::uint8_t answer[kAtrBufferSize + 64];
                std::memset(answer, kGuard, sizeof answer);
                // A negative start value makes the check below fail if the call leaves the length
                // unset.
                std::int32_t length = -1;
                ICC_Power_Up(lib, answer, &length);
                EXPECT_GE(length, 0);
                EXPECT_LE(length, kAtrBufferSize);
                // Only the 64 guard bytes behind the permitted size are checked.
                for (std::size_t k = kAtrBufferSize; k < sizeof answer; ++k)
                    ASSERT_EQ(answer[k], kGuard) << "power-up wrote past the answer, call " << i;
                break;
            }
            case 1: {
                // 0x55 is neither permitted answer, so a success that leaves the value unwritten
                // fails.
                std::uint8_t present = 0x55;
                const ResultCode r = Check_Card_Insert(lib, &present);
                if (r == QV_OK) {
                    EXPECT_TRUE(present == 0 || present == 1);
                }
                break;
            }
            case 2:
                ICC_Power_Down(lib);
                break;
            default: {
                // Room for the longest command built below: 4 header bytes, Lc, 255 data bytes and
                // Le make 261.
                std::uint8_t command[261];
                for (auto& c : command)
                    c = static_cast<std::uint8_t>(pick(0, 255));
                const int lc = pick(0, 255);
                // Four shapes follow: header alone (4), header and one random byte (5), Lc with
                // data (lc + 5), and the same with Le (lc + 6). With lc = 16 the last two are 21
                // and 22 bytes long.
                int length = 4;
                switch (pick(0, 3)) {
                    case 1:
                        length = 5;
                        break;
                    case 2:
                        command[4] = static_cast<std::uint8_t>(lc), length = lc + 5;
                        break;
                    case 3:
                        command[4] = static_cast<std::uint8_t>(lc), length = lc + 6;
                        break;
                    default:
                        break;
                }
                std::uint8_t response[kApduResponseStorage + 64];
                std::memset(response, kGuard, sizeof response);
                std::int32_t responseLength = -1;
                const ResultCode r = Exchange_APDU(lib, command, length, response, &responseLength);
                EXPECT_GE(responseLength, 0);
                EXPECT_LE(responseLength, kApduResponseStorage);
                // A status word still comes with response bytes, so only the other failures must
                // report length 0.
                if (r != QV_OK && r != QV_STATUS_WORD) {
                    EXPECT_EQ(responseLength, 0) << "result " << r;
                }
                for (std::size_t k = kApduResponseStorage; k < sizeof response; ++k)
                    ASSERT_EQ(response[k], kGuard) << "the exchange wrote past its storage";
                break;
            }
        }
        ASSERT_LT(os.NowMs() - before, kBoundMs) << "call " << i << " took too long";
    }
}

INSTANTIATE_TEST_SUITE_P(Wires, HostileReaderTest,
                         ::testing::Values(WireCase{"Serial", "COM1", kOpenSerial, 1},
                                           WireCase{"Usb", "\\\\.\\QvUsbReader-0", kOpenUsb, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test
