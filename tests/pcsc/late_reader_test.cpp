// A reader that comes late, goes away and comes back, in virtual time through the entry
// points: the channel is taken whatever the device does, its slots hold no card until it
// answers, the open is tried again at most every 2 s, and each change of state is logged
// once. And the reader left behind at the rate a fresh one starts at.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "card_app_layout.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"
#include "sim_readers.h"

namespace qv::pcsc::test {
namespace {

Bytes Echo(std::uint8_t n) {
    return {0x00, emu::app::kInsEcho, 0x00, 0x00, n};
}

// The lines logged that hold every one of the parts.
int Lines_With(std::initializer_list<const char*> parts) {
    const std::vector<std::string> lines = Logged();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        for (const char* p : parts)
            if (l.find(p) == std::string::npos) return false;
        return true;
    }));
}

class DriverLateReader : public ::testing::Test {
  protected:
    void SetUp() override { Clear_Log(); }
    void Wait_Ms(std::uint64_t ms) { com1->os.AdvanceUs(ms * 1000); }
    // Polls both slots as pcscd does, n times 400 ms apart.
    void Polls(int n, RESPONSECODE want) {
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(IFDHICCPresence(Lun(0, 1)), want) << "poll " << i;
            EXPECT_EQ(IFDHICCPresence(Lun(0, 2)), want) << "poll " << i;
            Wait_Ms(400);
        }
    }

    SimMachine machine;
    SimPort* com1 = &machine.Add("COM1");
};

TEST_F(DriverLateReader, MissingThenSilentThenAnswering) {
    com1->device.gone = true;
    com1->device.Attach(nullptr);
    ASSERT_EQ(machine.Open(Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
    ASSERT_EQ(machine.Open(Lun(0, 2), "qvreader:COM1"), IFD_SUCCESS);
    Polls(6, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(Power(Lun(0, 1), IFD_POWER_UP), IFD_ERROR_POWER_ACTION);
    EXPECT_EQ(Lines_With({"no reader on qvreader:COM1", "result 133", "every 2 s"}), 1);

    // Plugged in, but nothing answers on it yet.
    com1->device.gone = false;
    Polls(6, IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(Lines_With({"no reader on qvreader:COM1", "result 230"}), 1);

    com1->device.Attach(&com1->peer);
    Wait_Ms(2000);
    const int opens = com1->device.opens;
    Polls(1, IFD_ICC_PRESENT);
    EXPECT_EQ(com1->device.opens, opens + 1);
    EXPECT_EQ(Lines_With({"the reader answers on qvreader:COM1"}), 1);
    ASSERT_EQ(Power(Lun(0, 2), IFD_POWER_UP), IFD_SUCCESS);
    Bytes response;
    EXPECT_EQ(Transmit(Lun(0, 2), Echo(16), &response), IFD_SUCCESS);
    EXPECT_EQ(response.size(), 18u);
    // Three changes of state and the refused power-up: nothing is logged again at each poll.
    EXPECT_EQ(Logged().size(), 4u);
}

TEST_F(DriverLateReader, AnOpenIsTriedAtMostEveryTwoSeconds) {
    com1->device.gone = true;
    ASSERT_EQ(machine.Open(Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
    com1->device.gone = false;
    for (int ms = 0; ms < 2000; ms += 250) {
        EXPECT_EQ(IFDHICCPresence(Lun(0, 1)), IFD_ICC_NOT_PRESENT) << ms << " ms after the open";
        Wait_Ms(250);
    }
    EXPECT_EQ(com1->device.opens, 0);
    EXPECT_EQ(IFDHICCPresence(Lun(0, 1)), IFD_ICC_PRESENT);
    EXPECT_EQ(com1->device.opens, 1);
}

TEST_F(DriverLateReader, AReaderThatGoesAwayComesBackWithItsCards) {
    ASSERT_EQ(machine.Open(Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
    ASSERT_EQ(machine.Open(Lun(0, 2), "qvreader:COM1"), IFD_SUCCESS);
    ASSERT_EQ(Power(Lun(0, 1), IFD_POWER_UP), IFD_SUCCESS);
    Polls(2, IFD_ICC_PRESENT);

    com1->device.gone = true;  // unplugged
    EXPECT_EQ(IFDHICCPresence(Lun(0, 1)), IFD_COMMUNICATION_ERROR) << "the poll that finds it";
    Polls(8, IFD_ICC_NOT_PRESENT);
    Bytes response;
    EXPECT_NE(Transmit(Lun(0, 1), Echo(4), &response), IFD_SUCCESS);
    EXPECT_EQ(Lines_With({"no reader on qvreader:COM1", "result 133"}), 1);

    com1->device.gone = false;
    Wait_Ms(2000);
    Polls(1, IFD_ICC_PRESENT);
    EXPECT_EQ(Lines_With({"the reader answers on qvreader:COM1"}), 1);
    ASSERT_EQ(Power(Lun(0, 1), IFD_POWER_UP), IFD_SUCCESS);
    EXPECT_EQ(Transmit(Lun(0, 1), Echo(4), &response), IFD_SUCCESS);
}

// After pcscd, a program on the 47 exports opens the same reader at once: the driver left it
// at 9600 baud and stored that, so the program's first link reset is heard.
TEST_F(DriverLateReader, TheLastCloseLeavesTheReaderAtTheOpeningRate) {
    ASSERT_EQ(machine.Open(Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
    ASSERT_EQ(machine.Open(Lun(0, 2), "qvreader:COM1"), IFD_SUCCESS);
    ASSERT_EQ(com1->device.settings.BaudRate, 115200u);
    ASSERT_EQ(IFDHCloseChannel(Lun(0, 1)), IFD_SUCCESS);
    EXPECT_EQ(com1->device.settings.BaudRate, 115200u) << "slot 2 still uses the reader";
    ASSERT_EQ(IFDHCloseChannel(Lun(0, 2)), IFD_SUCCESS);
    EXPECT_FALSE(com1->device.open);
    EXPECT_EQ(com1->device.settings.BaudRate, 9600u);
    EXPECT_NE(com1->os.SettingsText().find("COM1=9600"), std::string::npos)
        << com1->os.SettingsText();

    Library next(com1->os);
    const std::size_t writes = com1->device.writes.size();
    const std::uint32_t heard = com1->peer.firmware().FramesHeard();
    ASSERT_EQ(InitCom(next, 1, 0), QV_OK);
    EXPECT_EQ(com1->device.writes.size() - writes, com1->peer.firmware().FramesHeard() - heard)
        << "a frame of the next open went unheard";
    CloseCom(next);
}

TEST_F(DriverLateReader, ALostReaderIsNotSpokenToWhenClosed) {
    ASSERT_EQ(machine.Open(Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
    // Powered, so that the next poll asks the reader for the card status.
    ASSERT_EQ(Power(Lun(0, 1), IFD_POWER_UP), IFD_SUCCESS);
    com1->device.Attach(nullptr);  // silent from now on
    EXPECT_EQ(IFDHICCPresence(Lun(0, 1)), IFD_COMMUNICATION_ERROR);
    const std::size_t writes = com1->device.writes.size();
    const std::uint64_t before = com1->os.NowUs();
    ASSERT_EQ(IFDHCloseChannel(Lun(0, 1)), IFD_SUCCESS);
    EXPECT_EQ(com1->device.writes.size(), writes);
    EXPECT_EQ(com1->os.NowUs(), before);
}

}  // namespace
}  // namespace qv::pcsc::test
