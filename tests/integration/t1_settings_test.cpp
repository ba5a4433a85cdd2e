// The settings of a Library's T=1 exchanges against the emulator's cards: commands as written
// or with the trailing Le.
#include <gtest/gtest.h>

#include "reader_bench.h"

namespace qv::integration {
namespace {

using namespace emu::app;

const Bytes kAidBytes(std::begin(kAid), std::end(kAid));

// Selects the updatable file by commands that want its control information back (case 4),
// which every card takes.
void SelectDataFile(ReaderBench& b) {
    Bytes response;
    ASSERT_EQ(b.Apdu(Cat(Cat({0x00, kInsSelect, kSelectByAid, 0x00, 0x07}, kAidBytes), {0x00}),
                     &response),
              QV_OK);
    ASSERT_EQ(b.Apdu({0x00, kInsSelect, kSelectEfInDf, 0x00, 0x02, 0x01, 0x02, 0x00}, &response),
              QV_OK);
    ASSERT_EQ(Bytes(response.end() - 2, response.end()), kSwOk);
}

// A T=1 card strict about cases: the trailing Le 00 of the exports' default turns every write
// and every SELECT that wants no data into a wrong length; sent as written, each passes.
TEST(StrictT1Card, TakesCommandsAsWrittenAndRefusesTheTrailingLe) {
    for (const T1Apdu setting : {T1Apdu::WithLe, T1Apdu::AsIs}) {
        const bool asIs = setting == T1Apdu::AsIs;
        SCOPED_TRACE(asIs ? "as-is" : "with-le");
        emu::FirmwareConfig c;
        c.cards[1].strict = true;
        PoweredBench b(1, c);
        b.lib.Settings.T1Command = setting;
        const Bytes want = asIs ? kSwOk : Bytes{0x67, 0x00};
        Bytes response;
        EXPECT_EQ(b.Apdu(Cat({0x00, kInsSelect, kSelectByAid, kSelectNoData, 0x07}, kAidBytes),
                         &response),
                  QV_OK);
        EXPECT_EQ(response, want) << "SELECT, no data wanted";
        SelectDataFile(b);
        Bytes update = {0x00, kInsUpdateBinary, 0x00, 0x00, 0xFF};
        for (int i = 0; i < 255; ++i)
            update.push_back(static_cast<std::uint8_t>(0xFF - i));
        EXPECT_EQ(b.Apdu(update, &response), QV_OK);
        EXPECT_EQ(response, want) << "UPDATE BINARY of 255 bytes";
        EXPECT_EQ(b.Apdu({0x00, kInsReadBinary, 0x00, 0x00, 0xFF}, &response), QV_OK);
        const Bytes written(update.begin() + 5, update.end());
        ASSERT_EQ(response.size(), 257u);
        EXPECT_EQ(Bytes(response.begin(), response.end() - 2) == written, asIs);
    }
}

// Frames the host has written to the reader itself (address F0) so far.
std::size_t ReaderFrames(const ReaderBench& b) {
    const std::vector<sim::TimedBytes>& frames = b.serial ? b.serial->writes : b.usb->framesWritten;
    std::size_t n = 0;
    for (const sim::TimedBytes& f : frames)
        n += !f.bytes.empty() && f.bytes[0] == 0xF0;
    return n;
}

struct SettingsRow {
    const char* name;
    LibrarySettings settings;
};

void PrintTo(const SettingsRow& r, std::ostream* os) {
    *os << r.name;
}

class SlotAlternation
    : public ::testing::TestWithParam<std::tuple<Wire, SettingsRow>> {};

// The reader takes every frame to the card address 10 for the slot-2 card's T=1 exchange until
// a reader command ends it: a T=0 command to slot 1 right after it reaches its card only
// because one card status goes first, and only then.
TEST_P(SlotAlternation, EachCardAnswersRightAfterTheOtherSlotsT1Exchange) {
    const auto& [wire, row] = GetParam();
    ReaderBench b({}, wire);
    b.lib.Settings = row.settings;
    b.lib.Settings.Receive = test::SuiteReceiveMode();
    ASSERT_EQ(b.Open(), QV_OK);
    Bytes atr;
    ASSERT_EQ(b.PowerUp(0, &atr), QV_OK);
    ASSERT_EQ(b.PowerUp(1, &atr), QV_OK);
    const std::size_t before = ReaderFrames(b);
    for (std::uint8_t n : {1, 40, 255}) {
        // Slot 2, slot 1, slot 1 again, back to slot 2 twice: one switch away from the T=1 card.
        for (std::int32_t ifd : {1, 0, 0, 1, 1}) {
            ASSERT_EQ(Set_IFD(b.lib, ifd), QV_OK);
            // Each card is asked for a length of its own, so that no answer passes for the other's.
            const std::uint8_t le = ifd == 0 ? static_cast<std::uint8_t>(n - 1) : n;
            Bytes response;
            ASSERT_EQ(b.Apdu({0x00, kInsEcho, 0x00, 0x00, le}, &response), QV_OK)
                << "slot " << ifd + 1 << ", " << int(le) << " bytes";
            EXPECT_EQ(response, Cat(EchoPattern(le ? le : 256), kSwOk));
        }
    }
    EXPECT_EQ(ReaderFrames(b) - before, 3u) << "one card status for each move from slot 2 to 1";
}

INSTANTIATE_TEST_SUITE_P(
    BothWires, SlotAlternation,
    ::testing::Combine(::testing::Values(Wire::Serial, Wire::Usb),
                       ::testing::Values(SettingsRow{"Exports", kExportsSettings},
                                         SettingsRow{"Driver", kDriverSettings})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Wire::Serial ? "Serial_" : "Usb_") +
               std::get<1>(info.param).name;
    });

// What one step of a session is: an APDU for a 255-byte answer (257 bytes with the status
// word), the card status, or the card powered up again.
enum class Step { Echo255, Status, PowerUp };

struct BlockCountCase {
    const char* name;
    LibrarySettings settings;
    std::int32_t ifd;  // 0: a T=1 card in slot 1, 1: in slot 2
    std::vector<Step> steps;
    std::vector<std::size_t> frames;  // the host writes for each step
};
void PrintTo(const BlockCountCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockCounts : public ::testing::TestWithParam<BlockCountCase> {};

// The frames each exchange costs: with an IFSD of 32 the answer is 9 blocks (8 acknowledged),
// with 254 it is 2; a resynchronisation (and then the S(IFS request)) only where needed.
TEST_P(BlockCounts, FramesOfEachStep) {
    const BlockCountCase& c = GetParam();
    emu::FirmwareConfig config;
    config.cards[0] = emu::CardProfile{emu::CardKind::T1, {}, {}};
    ReaderBench b(config);
    b.lib.Settings = c.settings;
    b.lib.Settings.Receive = test::SuiteReceiveMode();
    ASSERT_EQ(b.Open(), QV_OK);
    Bytes atr;
    ASSERT_EQ(b.PowerUp(c.ifd, &atr), QV_OK);
    std::vector<std::size_t> frames;
    for (const Step step : c.steps) {
        const std::size_t before = b.serial->writes.size();
        Bytes response;
        switch (step) {
            case Step::Echo255:
                ASSERT_EQ(b.Apdu({0x00, kInsEcho, 0x00, 0x00, 0xFF}, &response), QV_OK);
                EXPECT_EQ(response, Cat(EchoPattern(255), kSwOk));
                break;
            case Step::Status:
                EXPECT_EQ(b.Present(), 1);
                break;
            case Step::PowerUp:
                ASSERT_EQ(b.PowerUp(c.ifd, &atr), QV_OK);
                break;
        }
        frames.push_back(b.serial->writes.size() - before);
    }
    EXPECT_EQ(frames, c.frames);
}

LibrarySettings Driver(std::uint8_t ifsd) {
    LibrarySettings s = kDriverSettings;
    s.Ifsd = ifsd;
    return s;
}

constexpr auto kEcho = Step::Echo255;
constexpr auto kStatus = Step::Status;
constexpr auto kPowerUp = Step::PowerUp;

INSTANTIATE_TEST_SUITE_P(
    Sessions, BlockCounts,
    ::testing::Values(
        // A resynchronisation, the command, 8 acknowledgements: every time.
        BlockCountCase{"Exports", kExportsSettings, 1, {kEcho, kEcho, kStatus, kEcho},
                       {10, 10, 1, 10}},
        // The slot-2 card is reached only through the reader's routing, which a card pulled
        // and put back may end unseen: a resynchronisation and the S(IFS request) every time,
        // then the command and one acknowledgement.
        BlockCountCase{"DriverSlot2", kDriverSettings, 1,
                       {kEcho, kEcho, kEcho, kStatus, kEcho, kEcho},
                       {4, 4, 4, 1, 4, 4}},
        // The slot-1 card takes the blocks at its own address: the poll changes nothing.
        BlockCountCase{"DriverSlot1", kDriverSettings, 0, {kEcho, kEcho, kStatus, kEcho},
                       {4, 2, 1, 2}},
        // A power-up (the command and the activation) starts the link afresh.
        BlockCountCase{"DriverPowerUpAgain", kDriverSettings, 0, {kEcho, kPowerUp, kEcho},
                       {4, 2, 4}},
        // Resynchronising only when needed, with the IFSD of 32, on slot 1.
        BlockCountCase{"DriverIfsd32", Driver(32), 0, {kEcho, kEcho}, {10, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::integration
