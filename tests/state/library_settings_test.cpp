// The settings a form's Library is made with, and how QVREADER_OPTIONS changes them: every word
// that names a setting and one of its values counts, every other one is ignored and named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "state/library_settings.h"

namespace qv::test {
namespace {

bool operator==(const LibrarySettings& a, const LibrarySettings& b) {
    return a.Receive == b.Receive && a.T1Command == b.T1Command && a.Ifsd == b.Ifsd &&
           a.Resync == b.Resync;
}

// What the library has always done, from which each row changes something.
constexpr LibrarySettings kWire{};

LibrarySettings With(ReceiveMode r, T1Apdu a, std::uint8_t ifsd, T1Resync s) {
    return LibrarySettings{r, a, ifsd, s};
}

struct OptionsCase {
    const char* name;
    const char* options;
    LibrarySettings want;
    const char* ignored;  // the ignored words as they are named
    int count = 0;
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class Options : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(Options, ChangeWhatTheyNameAndNameWhatTheyIgnore) {
    const OptionsCase& c = GetParam();
    IgnoredWords ignored;
    const LibrarySettings got = Apply_Options(kWire, c.options, &ignored);
    EXPECT_TRUE(got == c.want);
    EXPECT_STREQ(ignored.Text, c.ignored);
    EXPECT_EQ(ignored.Count, c.count);
}

constexpr auto kFrame = ReceiveMode::FrameComplete;
constexpr auto kInterval = ReceiveMode::Interval;

INSTANTIATE_TEST_SUITE_P(
    Words, Options,
    ::testing::Values(
        OptionsCase{"None", nullptr, kWire, ""},
        OptionsCase{"Empty", "", kWire, ""},
        OptionsCase{"AllFour", "receive=frame,t1-apdu=as-is,ifsd=254,resync=error",
                    With(kFrame, T1Apdu::AsIs, 254, T1Resync::WhenNeeded), ""},
        // Spaces around words and signs, and empty words, are no words.
        OptionsCase{"SpacesAndEmptyWords", " receive = frame ,, ifsd=1 ,",
                    With(kFrame, T1Apdu::WithLe, 1, T1Resync::Always), ""},
        // The last word for a setting counts.
        OptionsCase{"LastWins", "ifsd=100,ifsd=200", With(kInterval, T1Apdu::WithLe, 200,
                                                         T1Resync::Always), ""},
        OptionsCase{"BackToTheWire",
                    "receive=interval,t1-apdu=with-le,ifsd=32,resync=always", kWire, ""},
        OptionsCase{"UnknownSetting", "speed=fast,t1-apdu=as-is",
                    With(kInterval, T1Apdu::AsIs, 32, T1Resync::Always), "\"speed=fast\"", 1},
        OptionsCase{"UnknownValue", "resync=never", kWire, "\"resync=never\"", 1},
        OptionsCase{"NoValue", "as-is", kWire, "\"as-is\"", 1},
        // 0 and 255 are no information field a host may offer; nor is anything but digits.
        OptionsCase{"IfsdZero", "ifsd=0", kWire, "\"ifsd=0\"", 1},
        OptionsCase{"Ifsd255", "ifsd=255", kWire, "\"ifsd=255\"", 1},
        OptionsCase{"IfsdNotDecimal", "ifsd=0x20,ifsd=-5", kWire, "\"ifsd=0x20\", \"ifsd=-5\"", 2},
        OptionsCase{"IfsdTooManyDigits", "ifsd=0254", kWire, "\"ifsd=0254\"", 1},
        OptionsCase{"CaseMatters", "Receive=frame", kWire, "\"Receive=frame\"", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Options, ManyIgnoredWordsAreCutShortNotOverrun) {
    std::string options;
    for (int i = 0; i < 100; ++i)
        options += "unknown-setting-" + std::to_string(i) + "=x,";
    options += "ifsd=99";
    IgnoredWords ignored;
    const LibrarySettings got = Apply_Options(kWire, options.c_str(), &ignored);
    EXPECT_EQ(got.Ifsd, 99);
    EXPECT_EQ(ignored.Count, 100);
    const std::string text = ignored.Text;
    EXPECT_LT(text.size(), sizeof ignored.Text);
    EXPECT_EQ(text.substr(0, 22), "\"unknown-setting-0=x\",");
    EXPECT_EQ(text.substr(text.size() - 3), "...");
}

// A word too long to name is cut short, and no word after it is named behind the cut.
TEST(Options, NothingIsNamedAfterTheCut) {
    const std::string options = "a=1," + std::string(300, 'x') + ",b=2";
    IgnoredWords ignored;
    Apply_Options(kWire, options.c_str(), &ignored);
    EXPECT_STREQ(ignored.Text, "\"a=1\", ...");
    EXPECT_EQ(ignored.Count, 3);
}

// Each test runs in a process of its own under CTest; the variables are put back all the same.
class Environment : public ::testing::Test {
  protected:
    void SetUp() override {
        Keep(kReceiveSetting, &receive_);
        Keep(kOptionsSetting, &options_);
    }
    void TearDown() override {
        Restore(kReceiveSetting, receive_);
        Restore(kOptionsSetting, options_);
    }

  private:
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void Keep(const char* name, Saved* s) {
        const char* v = std::getenv(name);
        s->set = v != nullptr;
        if (v) s->value = v;
        unsetenv(name);
    }
    static void Restore(const char* name, const Saved& s) {
        if (s.set)
            setenv(name, s.value.c_str(), 1);
        else
            unsetenv(name);
    }
    Saved receive_, options_;
};

TEST_F(Environment, TheOptionsOverTheReceiveVariableOverTheFormsDefaults) {
    EXPECT_TRUE(Settings_From_Environment(kDriverSettings) == kDriverSettings);
    setenv(kReceiveSetting, "interval", 1);
    EXPECT_EQ(Settings_From_Environment(kExportsSettings).Receive, ReceiveMode::Interval);
    setenv(kOptionsSetting, "receive=frame,ifsd=254", 1);
    const LibrarySettings s = Settings_From_Environment(kExportsSettings);
    EXPECT_EQ(s.Receive, ReceiveMode::FrameComplete);
    EXPECT_EQ(s.Ifsd, 254);
    EXPECT_EQ(s.T1Command, kExportsSettings.T1Command);
    EXPECT_EQ(s.Resync, kExportsSettings.Resync);
}

// Every Library of the process reads the same words: a driver with several readers, or a
// program that makes its Library again, names them once.
TEST_F(Environment, IgnoredWordsAreNamedOnceOnStandardError) {
    setenv(kOptionsSetting, "t1-apdu=as-is,fast=yes", 1);
    ::testing::internal::CaptureStderr();
    const LibrarySettings first = Settings_From_Environment(kExportsSettings);
    const LibrarySettings second = Settings_From_Environment(kDriverSettings);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.T1Command, T1Apdu::AsIs);
    EXPECT_EQ(second.T1Command, T1Apdu::AsIs);
    EXPECT_NE(said.find("QVREADER_OPTIONS: ignored \"fast=yes\""), std::string::npos) << said;
    EXPECT_EQ(said.find("QVREADER_OPTIONS", said.find('\n')), std::string::npos) << said;
    EXPECT_EQ(said.find("t1-apdu=as-is\""), std::string::npos) << said;
}

}  // namespace
}  // namespace qv::test
