// The T=0 card's application as the host reaches it: one command APDU a frame.
#include <gtest/gtest.h>

#include "harness.h"

namespace qv::emu::test {
namespace {

using namespace qv::emu::app;

const Bytes kOk = Sw(0x9000);
// With 0x0C as P2 the card answers with the status alone. The script below sends P2 00 instead and
// gets 610F, the length of the waiting file information.
const Bytes kSelectApp = Cat({0x00, kInsSelect, kSelectByAid, 0x0C, sizeof kAid},
                             Bytes(std::begin(kAid), std::end(kAid)));

// The identifier goes out high byte first, so 0x0102 ends the command as 02 01 02, where the first
// 02 is the data length. P2 0x0C again asks for no file information.
Bytes SelectFile(std::uint16_t id) {
    return {0x00,
            kInsSelect,
            kSelectByFileId,
            0x0C,
            0x02,
            static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id & 0xFF)};
}
// The offset fills P1 and P2, high byte first: 0x12A is sent as 01 2A. Offsets need to stay below
// 0x8000, because a P1 with its top bit set does not read as a plain offset; the script sends 81
// and gets 6A81.
Bytes Read(std::uint16_t offset, std::uint8_t le) {
    return {0x00, kInsReadBinary, static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset & 0xFF), le};
}
// Builds the APDU cases from which arguments are given: data without le is case 3, data with le is
// case 4, and no data is case 2. Data must not exceed 255 bytes, since its length goes into one
// byte and 256 would wrap to 00.
Bytes Echo(const Bytes& data, std::optional<std::uint8_t> le) {
    Bytes c = {0x00, kInsEcho, kEchoMirror, 0x00};
    if (!data.empty()) {
        c.push_back(static_cast<std::uint8_t>(data.size()));
        c.insert(c.end(), data.begin(), data.end());
    }
    // Without data an Le byte is sent even when none was given, as 00, so the command has five
    // bytes in that case too.
    if (le || data.empty()) c.push_back(le.value_or(0));
    return c;
}

class T0 : public ::testing::Test {
  protected:
    // A card that is not powered refuses APDUs, so each test starts from a fresh power-up with no
    // file selected.
    void SetUp() override { h.PowerUp(1); }
    Bytes Apdu(const Bytes& c) { return h.Apdu(1, c); }
    Harness h;
};

class T0Echo : public T0, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(T0Echo, EveryCaseAndSizeComesBackAsSent) {
    const auto [apduCase, n] = GetParam();
    const Bytes data = Pattern(n, 0x40);
    switch (apduCase) {
        case 1:
            // The host sends case 1 with P3 00, which the card takes as Le 00: 256 bytes.
            EXPECT_EQ(Apdu(Echo({}, std::nullopt)), Cat(Pattern(256), kOk));
            break;
        case 2:
            EXPECT_EQ(Apdu(Echo({}, static_cast<std::uint8_t>(n))), Cat(Pattern(n), kOk));
            break;
        case 3:
            EXPECT_EQ(Apdu(Echo(data, std::nullopt)), kOk);
            break;
        // Case 4 takes two exchanges on T=0. The card first answers 61 with the number of bytes
        // waiting in the low byte, so 100 bytes give 6164, and GET RESPONSE then has to fetch
        // them.
        case 4: {
            const Bytes more = Sw(static_cast<std::uint16_t>(0x6100 | n));
            EXPECT_EQ(Apdu(Echo(data, static_cast<std::uint8_t>(n))), more);
            EXPECT_EQ(Apdu({0x00, kInsGetResponse, 0x00, 0x00, static_cast<std::uint8_t>(n)}),
                      Cat(data, kOk));
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, T0Echo, ::testing::ValuesIn(EchoCases()), EchoCaseName);

// Stops at 255 because n has to fit one Le or length byte; 256 is asked for as 00. The 61 reply
// and GET RESPONSE must stay next to each other in this order, as the second collects what the
// first announced.
TEST_F(T0, EchoOfEverySizeBothWays) {
    for (std::size_t n = 1; n <= 255; ++n) {
        const auto le = static_cast<std::uint8_t>(n);
        ASSERT_EQ(Apdu(Echo({}, le)), Cat(Pattern(n), kOk)) << n;
        ASSERT_EQ(Apdu(Echo(Pattern(n, 3), std::nullopt)), kOk) << n;
        ASSERT_EQ(Apdu(Echo(Pattern(n, 3), le)), Sw(static_cast<std::uint16_t>(0x6100 | n)));
        ASSERT_EQ(Apdu({0x00, kInsGetResponse, 0x00, 0x00, le}), Cat(Pattern(n, 3), kOk)) << n;
    }
}

TEST_F(T0, WrongLeIsAnsweredWith6CAndTheRightLengthWorks) {
    // P2 sets how much this echo has to give, here 0x20. Asking for 0x10 brings no data, only 6C
    // with the right length, and repeating the command with that length succeeds. P2 00 stands for
    // 256.
    EXPECT_EQ(Apdu({0x00, kInsEcho, kEchoFixed, 0x20, 0x10}), Sw(0x6C20));
    EXPECT_EQ(Apdu({0x00, kInsEcho, kEchoFixed, 0x20, 0x20}), Cat(Pattern(32), kOk));
    EXPECT_EQ(Apdu({0x00, kInsEcho, kEchoFixed, 0x00, 0x00}), Cat(Pattern(256), kOk));
    // Le 00 on T=0 asks for exactly 256: a 16-byte file says how much it holds.
    Apdu(kSelectApp);
    Apdu(SelectFile(kEfIdentity));
    EXPECT_EQ(Apdu(Read(0, 0x00)), Sw(0x6C10));
    // The 16 bytes of the file and two of status.
    EXPECT_EQ(Apdu(Read(0, 0x10)).size(), 18u);
}

// Follows 100 held bytes through four requests. Taking 32 leaves 68, which is 0x44, hence 6144.
// Asking for 0x50, or 80, is more than is left and gets 6C44 without using anything up, so the
// next request still receives all 68 with 9000. After that nothing is held and the card answers
// 6985.
TEST_F(T0, GetResponseHandsOutTheHeldDataInPieces) {
    const Bytes data = Pattern(100, 9);
    EXPECT_EQ(Apdu(Echo(data, 100)), Sw(0x6164));
    EXPECT_EQ(Apdu({0x00, kInsGetResponse, 0x00, 0x00, 0x20}),
              Cat(Bytes(data.begin(), data.begin() + 32), Sw(0x6144)));
    EXPECT_EQ(Apdu({0x00, kInsGetResponse, 0x00, 0x00, 0x50}), Sw(0x6C44));
    EXPECT_EQ(Apdu({0x00, kInsGetResponse, 0x00, 0x00, 0x44}),
              Cat(Bytes(data.begin() + 32, data.end()), kOk));
    EXPECT_EQ(Apdu({0x00, kInsGetResponse, 0x00, 0x00, 0x10}), Sw(0x6985));
}

struct Step {
    Bytes command;
    Bytes reply;
};
// The steps run in order on one card, so a selection made in one step holds for those after it; a
// new case starts with nothing selected.
struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
};

class T0Script : public T0, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(T0Script, Runs) {
    int i = 0;
    for (const Step& s : GetParam().steps)
        EXPECT_EQ(ToHex(Apdu(s.command)), ToHex(s.reply)) << "step " << i++;
}

// Nested tag and length fields: 6F holds 0D, or 13, bytes, made up of 84 with its seven-byte name
// and 83 with the two-byte identifier 7F10. The whole is 15 bytes, which is the 0F that the card
// announces in 610F.
const Bytes kFci = {0x6F, 0x0D, 0x84, 0x07, 0xF0, 0x51, 0x56, 0x53,
                    0x49, 0x4D, 0x01, 0x83, 0x02, 0x7F, 0x10};

// The data file holds 300 bytes, given as 01 2C in its file information, and the edge cases follow
// from that. Reading 44 bytes at 256 ends exactly at 300; asking for 45 gets 6C2C, and starting at
// 300 gets 6B00. Writing two bytes at 0x12A, or 298, just fits; at 0x12B they would pass the end
// and get 6A84, and 0x12D lies outside and gets 6B00. Selecting that file right after power-up
// fails with 6A82, because its folder has to be selected first.
INSTANTIATE_TEST_SUITE_P(
    Application, T0Script,
    ::testing::Values(
        ScriptCase{"selectByAid", {{kSelectApp, kOk}}},
        ScriptCase{"selectByAidWithFci",
                   {{Cat({0x00, 0xA4, 0x04, 0x00, 0x07},
                         Cat(Bytes(std::begin(kAid), std::end(kAid)), {0xFF})),
                     Sw(0x610F)},
                    {{0x00, 0xC0, 0x00, 0x00, 0x0F}, Cat(kFci, kOk)}}},
        ScriptCase{"selectUnknownAid",
                   {{{0x00, 0xA4, 0x04, 0x0C, 0x03, 0xF0, 0x51, 0x56}, Sw(0x6A82)}}},
        ScriptCase{"selectByFileIdPath",
                   {{SelectFile(kMf), kOk},
                    {SelectFile(kDf), kOk},
                    {SelectFile(kEfData), kOk},
                    {Read(0, 4), Cat(Pattern(4), kOk)}}},
        ScriptCase{"efNotInCurrentDf", {{SelectFile(kEfData), Sw(0x6A82)}}},
        ScriptCase{"selectWrongLength", {{{0x00, 0xA4, 0x00, 0x0C, 0x01, 0x3F}, Sw(0x6700)}}},
        ScriptCase{"selectBadP2", {{{0x00, 0xA4, 0x00, 0x55, 0x02, 0x3F, 0x00}, Sw(0x6A86)}}},
        ScriptCase{"efFcp",
                   {{kSelectApp, kOk},
                    {{0x00, 0xA4, 0x00, 0x00, 0x02, 0x01, 0x02, 0x20}, Sw(0x610D)},
                    {{0x00, 0xC0, 0x00, 0x00, 0x0D},
                     {0x62, 0x0B, 0x80, 0x02, 0x01, 0x2C, 0x82, 0x01, 0x01, 0x83, 0x02, 0x01, 0x02,
                      0x90, 0x00}}}},
        ScriptCase{"readWithoutEf", {{Read(0, 1), Sw(0x6986)}}},
        ScriptCase{"readBeyondTheEnd",
                   {{kSelectApp, kOk},
                    {SelectFile(kEfData), kOk},
                    {Read(256, 44), Cat(Pattern(44, 256), kOk)},
                    {Read(256, 45), Sw(0x6C2C)},
                    {Read(300, 1), Sw(0x6B00)},
                    {{0x00, 0xB0, 0x81, 0x00, 0x01}, Sw(0x6A81)}}},
        ScriptCase{"updateAndReadBack",
                   {{kSelectApp, kOk},
                    {SelectFile(kEfData), kOk},
                    {{0x00, 0xD6, 0x01, 0x2A, 0x02, 0xAB, 0xCD}, kOk},
                    {Read(0x12A, 2), Cat({0xAB, 0xCD}, kOk)},
                    {{0x00, 0xD6, 0x01, 0x2B, 0x02, 0xAB, 0xCD}, Sw(0x6A84)},
                    {{0x00, 0xD6, 0x01, 0x2D, 0x01, 0x00}, Sw(0x6B00)}}},
        ScriptCase{"updateReadOnly",
                   {{kSelectApp, kOk},
                    {SelectFile(kEfIdentity), kOk},
                    {{0x00, 0xD6, 0x00, 0x00, 0x01, 0x00}, Sw(0x6982)},
                    {Read(0, 16), Cat(Bytes{'Q', 'V', 'S', 'I', 'M', ' ', 'C', 'A', 'R', 'D', ' ',
                                            'T', '=', '0', ' ', ' '},
                                      kOk)}}},
        ScriptCase{"unknownInstruction", {{{0x00, 0x12, 0x00, 0x00, 0x00}, Sw(0x6D00)}}},
        ScriptCase{"unknownClass", {{{0xA0, 0xA4, 0x00, 0x00, 0x02}, Sw(0x6E00)}}},
        ScriptCase{"notAnApdu", {{{0x00, 0xEE, 0x00, 0x00, 0x05, 0x01}, Sw(0x6700)}}},
        ScriptCase{"challengeNeedsLe", {{{0x00, 0x84, 0x00, 0x00, 0x01, 0x00}, Sw(0x6700)}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(T0, ChallengesDifferAndComeInTheLengthAskedFor) {
    const Bytes a = Apdu({0x00, kInsGetChallenge, 0x00, 0x00, 0x08});
    const Bytes b = Apdu({0x00, kInsGetChallenge, 0x00, 0x00, 0x08});
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(Bytes(a.end() - 2, a.end()), kOk);
    EXPECT_NE(a, b);
    // Le 00 asks for 256 bytes here too, and the status adds two.
    EXPECT_EQ(Apdu({0x00, kInsGetChallenge, 0x00, 0x00, 0x00}).size(), 258u);
}

// Separates what a power cycle keeps from what it drops: the written 77 stays, but the selected
// file does not. Application and file therefore have to be selected again before the last read.
TEST_F(T0, WrittenDataOutlivesAPowerCycle) {
    Apdu(kSelectApp);
    Apdu(SelectFile(kEfData));
    Apdu({0x00, 0xD6, 0x00, 0x00, 0x01, 0x77});
    h.PowerUp(1);
    EXPECT_EQ(Apdu(Read(0, 1)), Sw(0x6986)) << "power-up forgets the selection";
    Apdu(kSelectApp);
    Apdu(SelectFile(kEfData));
    EXPECT_EQ(Apdu(Read(0, 1)), Cat({0x77}, kOk));
}

TEST_F(T0, SlotTwoIsAnsweredFromItsOwnAddress) {
    FirmwareConfig c;
    // Slot 2 holds a T=1 card by default, so it is given a T=0 card here, in a reader of the
    // test's own.
    c.cards[1] = CardProfile{CardKind::T0, {}, {}};
    Harness two(c);
    two.PowerUp(2);
    // Goes through Exchange and not Apdu so that the reply's address can be seen: a frame to E0 is
    // answered from 0E, with the two halves of the byte swapped.
    const LinkFrame f = two.Exchange(0xE0, 0x00, Echo({}, 3));
    EXPECT_EQ(f.addr, 0x0E);
    EXPECT_EQ(f.data, Cat(Pattern(3), kOk));
}

}  // namespace
}  // namespace qv::emu::test
