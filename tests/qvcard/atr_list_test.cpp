// The list of known ATRs read as outside input: its patterns as pcsc-tools writes them, and a
// list that is malformed, hostile or absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "atr_list.h"

namespace qvcard {
namespace {

const std::string kAtr = "3B 95 11 40 0A 51 56 2D 54 30";

TEST(AtrPattern, TheShapesOfTheListMatchTheWholeAtrAndNothingElse) {
    struct Case {
        const char* pattern;
        bool matches;
    } cases[] = {
        {"3B 95 11 40 0A 51 56 2D 54 30", true},
        {"3b 95 11 40 0a 51 56 2d 54 30", true},    // the list's digits in either case
        {"3B 95 11 40 0A 51 56 2D 54 30  ", true},  // blanks after it
        {"3B .. 11 40 0A 51 56 2D 54 3.", true},
        {"3B 9[0-5] 11 40 0A 51 56 2D 54 3[0,1]", true},
        {"3B 9[6-9] 11 40 0A 51 56 2D 54 30", false},
        {"3B 95 .*", true},
        {"3B 95.* 30", true},
        {"3B .* 31", false},
        {"3B 95 11 40 0A 51 56 2D 54", false},        // a beginning is no match
        {"3B 95 11 40 0A 51 56 2D 54 30 00", false},  // nor is a longer ATR
        {"95 11 40 0A 51 56 2D 54 30", false},
        // Shapes no entry of the list has are passed over, never guessed at.
        {"3B 95 (11|12) 40 0A 51 56 2D 54 30", false},
        {"3B 95 1? 40 0A 51 56 2D 54 30", false},
        {"3B 9[5 11 40 0A 51 56 2D 54 30", false},
        {"3B 9[] 11 40 0A 51 56 2D 54 30", false},
        {"3B 9[5-1] 11 40 0A 51 56 2D 54 30", false},
        {"* 3B", false},
        {"3B 95.** 30", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Atr_Pattern_Matches(c.pattern, kAtr), c.matches) << c.pattern;
}

TEST(AtrPattern, ManyStarsStayQuick) {
    std::string pattern;
    for (int i = 0; i < 100; ++i) pattern += ".*";
    pattern += "31";
    EXPECT_FALSE(Atr_Pattern_Matches(pattern, kAtr));
}

class AtrList : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qvcard-atr-list-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& text) {
        const std::string path = dir_ + "/smartcard_list.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(AtrList, EntriesThatMatchWithTheirTextShownSafely) {
    const std::string path = Write(
        "# a comment\n"
        "3B 95 11 40 0A 51 56 2D 54 3.\r\n"
        "\tThe emulator's T=0 card\r\n"
        "\thttps://example.org/\x1b]0;title\x07\n"
        "\n"
        "3B 95 11 40 0A 51 56 2D 54 31\n"
        "\tanother card\n"
        "\n"
        // A pattern that would match, but for blanks past the longest line read.
        "3B 95 .*" + std::string(5000, ' ') + "\n\tbehind a line too long\n\n"
        "3B 95 .*\n"
        "\tall of the emulator's T=0 cards\n");
    std::vector<AtrMatch> found;
    ASSERT_TRUE(Find_Known_Cards(path, qv::sim::Bytes{0x3B, 0x95, 0x11, 0x40, 0x0A, 0x51, 0x56,
                                                      0x2D, 0x54, 0x30},
                                 &found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pattern, "3B 95 11 40 0A 51 56 2D 54 3.");
    ASSERT_EQ(found[0].text.size(), 2u);
    EXPECT_EQ(found[0].text[0], "The emulator's T=0 card");
    EXPECT_EQ(found[0].text[1], "https://example.org/?]0;title?");
    EXPECT_EQ(found[1].pattern, "3B 95 .*");
    EXPECT_EQ(found[1].text, std::vector<std::string>{"all of the emulator's T=0 cards"});
}

TEST_F(AtrList, NoListIsNoFailureAndNoEntry) {
    std::vector<AtrMatch> found;
    EXPECT_FALSE(Find_Known_Cards(dir_ + "/missing.txt", qv::sim::Bytes{0x3B}, &found));
    EXPECT_TRUE(found.empty());
    // A folder where the list would be reads as no entry.
    Find_Known_Cards(dir_, qv::sim::Bytes{0x3B}, &found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace qvcard
