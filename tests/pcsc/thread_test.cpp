// The driver's entry points from several threads at once, as pcscd calls them: one reader's
// slow or silent device holds that reader's calls only. A device is held in real time by its
// gate, so that what waits on whom shows without measuring time: every wait below is bounded
// only so that a fault fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <reader.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "card_app_layout.h"
#include "reader_table.h"
#include "sim_readers.h"

namespace qv::pcsc::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;  // far beyond any call here; reached only when a call is stuck

Bytes Echo(std::uint8_t n) {
    return {0x00, emu::app::kInsEcho, 0x00, 0x00, n};
}

template <typename T>
bool Done(std::future<T>& f, std::chrono::milliseconds within = kBound) {
    return f.wait_for(within) == std::future_status::ready;
}

// What another reader's calls gave.
struct OtherCalls {
    RESPONSECODE presence1 = 0, presence2 = 0, transmit = 0, atr = 0;
    Bytes response;
};

// Reader 0 on COM1 with both slots open and slot 1's card powered.
class DriverThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.Add("COM1");
        ASSERT_EQ(machine.Open(Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
        ASSERT_EQ(machine.Open(Lun(0, 2), "qvreader:COM1"), IFD_SUCCESS);
        ASSERT_EQ(Power(Lun(0, 1), IFD_POWER_UP), IFD_SUCCESS);
    }

    // Reader 0's presence, an exchange and its ATR, on a thread of their own.
    static std::future<OtherCalls> Reader0_Calls(std::function<void()> first = [] {}) {
        return std::async(std::launch::async, [first] {
            first();
            OtherCalls c;
            c.presence1 = IFDHICCPresence(Lun(0, 1));
            c.presence2 = IFDHICCPresence(Lun(0, 2));
            c.transmit = Transmit(Lun(0, 1), Echo(8), &c.response);
            Bytes atr;
            c.atr = Capability(Lun(0, 1), TAG_IFD_ATR, &atr);
            return c;
        });
    }

    static void Expect_Answered(const OtherCalls& c) {
        EXPECT_EQ(c.presence1, IFD_ICC_PRESENT);
        EXPECT_EQ(c.presence2, IFD_ICC_PRESENT);
        EXPECT_EQ(c.transmit, IFD_SUCCESS);
        EXPECT_EQ(c.response.size(), 10u);
        EXPECT_EQ(c.atr, IFD_SUCCESS);
    }

    SimMachine machine;
};

struct OpenCase {
    const char* name;
    int readsBeforeHold;   // 0: silent from the first read
    bool answersAfter;      // the device answers again once let go
    RESPONSECODE presence;  // what reader 1 then says of its slot (the open is taken either way)
};

class DriverThreadsOpen : public DriverThreads, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DriverThreadsOpen, AnotherReadersCallsGoOnWhileOneOpens) {
    const OpenCase& c = GetParam();
    SimPort& com2 = machine.Add("COM2");
    com2.gate.HoldAfter(c.readsBeforeHold);
    auto opening = std::async(std::launch::async,
                              [&] { return machine.Open(Lun(1, 1), "qvreader:COM2"); });
    ASSERT_TRUE(com2.gate.WaitHeld(kBound)) << "reader 1's open never read its device";

    auto others = Reader0_Calls();
    const bool answered = Done(others);
    EXPECT_TRUE(answered) << "reader 0's calls waited for reader 1's open";
    EXPECT_FALSE(Done(opening, 0ms)) << "reader 1's open ended while held";
    if (!c.answersAfter) com2.device.Attach(nullptr);
    com2.gate.Release();
    ASSERT_TRUE(Done(opening));
    EXPECT_EQ(opening.get(), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(Lun(1, 1)), c.presence);
    if (answered) Expect_Answered(others.get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverThreadsOpen,
    ::testing::Values(OpenCase{"silentFromTheStart", 0, false, IFD_ICC_NOT_PRESENT},
                      OpenCase{"silentMidOpen", 1, false, IFD_ICC_NOT_PRESENT},
                      OpenCase{"slowMidOpen", 4, true, IFD_ICC_PRESENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverThreads, ClosingAReaderInAnExchangeWaitsForItAloneAndHoldsNoOtherReader) {
    SimPort& com2 = machine.Add("COM2");
    ASSERT_EQ(machine.Open(Lun(1, 1), "qvreader:COM2"), IFD_SUCCESS);
    ASSERT_EQ(Power(Lun(1, 1), IFD_POWER_UP), IFD_SUCCESS);
    com2.gate.HoldAfter(0);
    auto exchange = std::async(std::launch::async, [] {
        Bytes response;
        return Transmit(Lun(1, 1), Echo(4), &response);
    });
    ASSERT_TRUE(com2.gate.WaitHeld(kBound));
    auto closing = std::async(std::launch::async, [] { return IFDHCloseChannel(Lun(1, 1)); });

    // Once the close has taken the channel out of the table, reader 0 is called.
    auto others = Reader0_Calls([] {
        while (Find_Reader(static_cast<std::uint32_t>(Lun(1, 1))) != nullptr)
            std::this_thread::yield();
    });
    const bool answered = Done(others);
    EXPECT_TRUE(answered) << "reader 0's calls waited for reader 1's close";
    EXPECT_FALSE(Done(closing, 0ms)) << "the port closed under the exchange";
    com2.gate.Release();
    ASSERT_TRUE(Done(exchange) && Done(closing));
    EXPECT_EQ(exchange.get(), IFD_SUCCESS);
    EXPECT_EQ(closing.get(), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(Lun(1, 1)), IFD_COMMUNICATION_ERROR) << "closed";
    EXPECT_FALSE(com2.device.open);
    if (answered) Expect_Answered(others.get());
}

// pcscd's threads all at once: two readers' slots polled and exchanged with while a third
// reader opens and closes again and again, and while tags are asked of every Lun. What is
// checked here is mostly what ThreadSanitizer sees.
TEST_F(DriverThreads, ReadersOpenAndCloseWhileOthersWork) {
    machine.Add("COM2");
    machine.Add("COM3");
    ASSERT_EQ(machine.Open(Lun(1, 1), "qvreader:COM2"), IFD_SUCCESS);
    ASSERT_EQ(machine.Open(Lun(1, 2), "qvreader:COM2"), IFD_SUCCESS);
    ASSERT_EQ(Power(Lun(1, 2), IFD_POWER_UP), IFD_SUCCESS);
    std::atomic<int> unexpected{0};
    auto expect = [&](bool ok) {
        if (!ok) ++unexpected;
    };
    auto exchanges = [&](std::uint32_t reader, int slot) {
        for (int i = 0; i < 60; ++i) {
            Bytes response;
            expect(Transmit(Lun(reader, slot), Echo(static_cast<std::uint8_t>(i)), &response) ==
                   IFD_SUCCESS);
            expect(IFDHICCPresence(Lun(reader, 3 - slot)) == IFD_ICC_PRESENT);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(exchanges, 0, 1);
    threads.emplace_back(exchanges, 1, 2);
    threads.emplace_back([&] {
        for (int i = 0; i < 15; ++i) {
            expect(IFDHCreateChannelByName(Lun(2, 1), const_cast<LPSTR>("qvreader:COM3")) ==
                   IFD_SUCCESS);
            expect(IFDHCreateChannelByName(Lun(2, 2), const_cast<LPSTR>("qvreader:COM3")) ==
                   IFD_SUCCESS);
            expect(Power(Lun(2, i % 2 + 1), IFD_POWER_UP) == IFD_SUCCESS);
            expect(IFDHCloseChannel(Lun(2, 2)) == IFD_SUCCESS);
            expect(IFDHCloseChannel(Lun(2, 1)) == IFD_SUCCESS);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            Bytes value;
            const RESPONSECODE r = Capability(Lun(i % 3, i % 2 + 1), SCARD_ATTR_ATR_STRING, &value);
            expect(r == IFD_SUCCESS || r == IFD_COMMUNICATION_ERROR);
            expect(r == IFD_SUCCESS || value.empty());
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace qv::pcsc::test
