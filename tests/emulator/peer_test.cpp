// The emulator behind a SimOs port.
#include "emulator_peer.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "sim_os.h"

namespace qv::emu::test {
namespace {

// Keeps a copy of each send with its time in microseconds, in call order, so that a test can count
// bursts and measure the pause between them.
struct Captured : qv::sim::PeerOutput {
    std::vector<std::pair<std::uint64_t, Bytes>> sends;
    void Send(std::uint64_t atUs, const std::uint8_t* d, std::size_t n) override {
        sends.push_back({atUs, Bytes(d, d + n)});
    }
};

// The third byte counts the data, here four. The last two are the sum of everything before them,
// low byte first: F0 + 04 + B0 + E1 is 0x285, hence 85 02.
const Bytes kResetFrame = {0xF0, 0x00, 0x04, 0xB0, 0xE1, 0x00, 0x00, 0x85, 0x02};
const Bytes kOkFrame = {0x0F, 0x00, 0x02, 0x90, 0x00, 0xA1, 0x00};

TEST(EmulatorPeer, AnswersAFewMillisecondsLaterAndAGapIsTwoSends) {
    EmulatorPeer peer;
    Captured out;
    peer.OnHostBytes(out, 5'000, kResetFrame.data(), kResetFrame.size(), 9600);
    ASSERT_EQ(out.sends.size(), 1u);
    EXPECT_GT(out.sends[0].first, 5'000u);
    EXPECT_LT(out.sends[0].first, 20'000u);
    EXPECT_EQ(out.sends[0].second, kOkFrame);
    peer.firmware().Faults().Add(*ParseFault("gap@2"));
    peer.OnHostBytes(out, 100'000, kResetFrame.data(), kResetFrame.size(), 0);
    // One send is left over from the first exchange, so three in all means that this reply came in
    // two parts, at indexes 1 and 2.
    ASSERT_EQ(out.sends.size(), 3u);
    EXPECT_GE(out.sends[2].first - out.sends[1].first, 60'000u);
}

TEST(EmulatorPeer, WorksBehindASimulatedSerialPort) {
    qv::sim::SimOs os;
    EmulatorPeer peer;
    os.AddSerial("COM1", &peer);
    const qv::Handle h =
        os.CreateFileA("COM1", qv::kGenericRead | qv::kGenericWrite, 0, qv::kOpenExisting, 0);
    ASSERT_NE(h, qv::kInvalidHandle);
    qv::LineSettings s;
    ASSERT_TRUE(os.GetCommState(h, &s));
    s.BaudRate = 9600;
    ASSERT_TRUE(os.SetCommState(h, s));
    ASSERT_TRUE(os.SetCommTimeouts(h, qv::CommTimeouts{40, 2, 300, 2, 20}));
    std::uint32_t n = 0;
    ASSERT_TRUE(
        os.WriteFile(h, kResetFrame.data(), static_cast<std::uint32_t>(kResetFrame.size()), &n));
    // Longer than the seven-byte reply, so the read has to end without the buffer being filled.
    std::uint8_t buf[270];
    ASSERT_TRUE(os.ReadFile(h, buf, sizeof buf, &n));
    EXPECT_EQ(Bytes(buf, buf + n), kOkFrame);
}

}  // namespace
}  // namespace qv::emu::test
