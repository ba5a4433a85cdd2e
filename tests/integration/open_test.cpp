// Opening the emulated reader over a serial line and over USB, with and without a stored rate.
#include "reader_bench.h"

namespace qv::integration {
namespace {

TEST(OpenTest, SerialReaderEndsAt115200AndRemembersIt) {
    ReaderBench bench;
    ASSERT_EQ(bench.Open(), QV_OK);
    EXPECT_EQ(bench.serial->settings.BaudRate, 115200u);
    EXPECT_EQ(bench.firmware().LineBaud(bench.os.NowUs() + 1'000'000), 115200u);
    EXPECT_NE(bench.SettingsText().find("COM1=115200"), std::string::npos) << bench.SettingsText();
    // The reader answers at the new rate.
    EXPECT_EQ(bench.Present(), 1);
    EXPECT_EQ(CloseCom(bench.lib), QV_OK);
}

TEST(OpenTest, UsbReaderOpensOnPortFive) {
    ReaderBench bench({}, Wire::Usb);
    ASSERT_EQ(bench.Open(), QV_OK);
    EXPECT_EQ(bench.usb->opens, 1);
    EXPECT_EQ(bench.Present(), 1);
    EXPECT_EQ(CloseCom(bench.lib), QV_OK);
}

struct LeftAtCase {
    const char* name;
    bool stored;
    ResultCode result;
    int silentTries;  // link resets that go unanswered, each a whole read time-out and 50 ms
};

// One unanswered link reset while opening: the read of 270 bytes runs out (2 ms a byte and
// the 300 ms constant), then the 50 ms pause.
constexpr std::uint64_t kSilentTryUs = (2 * 270 + 300 + 50) * 1000;

class ReaderLeftAt115200 : public ::testing::TestWithParam<LeftAtCase> {};

TEST_P(ReaderLeftAt115200, OpensOnlyWithTheStoredRate) {
    emu::FirmwareConfig config;
    config.baud = 115200;
    ReaderBench bench(config);
    if (GetParam().stored) bench.StoreSpeed("COM1=115200");
    const std::uint64_t start = bench.os.NowUs();
    EXPECT_EQ(bench.Open(), GetParam().result);
    // What the header promises an application: the silent tries at 9600 (and, with nothing
    // stored, three more) and, once the reader is heard, less than a third of a second more.
    const std::uint64_t took = bench.os.NowUs() - start;
    EXPECT_GE(took, GetParam().silentTries * kSilentTryUs);
    EXPECT_LT(took, GetParam().silentTries * kSilentTryUs + 300'000);
    if (GetParam().result == QV_OK) {
        EXPECT_EQ(bench.Present(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderLeftAt115200,
                         ::testing::Values(LeftAtCase{"Stored", true, QV_OK, 3},
                                           LeftAtCase{"NothingStored", false, QV_NO_ANSWER, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenTest, AReaderWhoseRateCannotBeStoredIsFoundByTheNextOpen) {
    ReaderBench bench;
    bench.os.failProfileWrites = true;  // a settings directory that cannot be written
    ASSERT_EQ(bench.Open(), QV_OK);
    EXPECT_EQ(bench.serial->settings.BaudRate, 9600u);
    EXPECT_EQ(bench.firmware().LineBaud(bench.os.NowUs() + 1'000'000), 9600u);
    EXPECT_EQ(bench.Present(), 1);
    EXPECT_EQ(CloseCom(bench.lib), QV_OK);

    // The next process finds the reader at once at 9600 (it used to get 230 after 5.3 s).
    Library next{bench.os};
    const std::uint64_t start = bench.os.NowMs();
    EXPECT_EQ(InitCom(next, kSerialPort, 0), QV_OK);
    EXPECT_LT(bench.os.NowMs() - start, 1000u);
    EXPECT_EQ(next.rs.CurrentBaud, 9600u);
    EXPECT_EQ(CloseCom(next), QV_OK);
}

}  // namespace
}  // namespace qv::integration
