// One command APDU to a T=0 card: how its length and fifth byte tell the case, the command the
// reader receives, and what the caller is handed for each kind of reply.
#include <gtest/gtest.h>

#include <string>

#include "card_fixture.h"

namespace qv::test {
namespace {

constexpr std::uint8_t kFill = 0xC3;
constexpr std::int32_t kLengthUnwritten = -5;
constexpr ResultCode kResultUnwritten = 77;

struct Exchange {
    ResultCode result = -9999;
    std::int32_t length = kLengthUnwritten;
    Bytes response;         // as many bytes as the length says
    bool untouched = true;  // not one byte of the response storage written
};

Exchange Send(Library& lib, const std::uint8_t* apdu, std::int32_t length) {
    std::uint8_t out[kApduResponseStorage];
    std::memset(out, kFill, sizeof out);
    Exchange e;
    e.result = Exchange_APDU(lib, apdu, length, out, &e.length);
    if (e.length > 0) e.response.assign(out, out + e.length);
    for (std::uint8_t b : out)
        e.untouched = e.untouched && b == kFill;
    return e;
}
Exchange Send(Library& lib, const Bytes& apdu) {
    return Send(lib, apdu.data(), static_cast<std::int32_t>(apdu.size()));
}

// What a T=0 card must receive for a command of `length` bytes, or nothing for one the
// library refuses: header, then Lc and data, then Le (left out when 0 after data); with no
// data the fifth byte is Le, 00 when none is wanted.
bool ExpectedCommand(const std::uint8_t* apdu, std::int32_t length, Bytes* out) {
    if (length < 4 || length > 1000) return false;
    const Bytes header(apdu, apdu + 4);
    if (length == 4) {
        *out = Cat({header, {0x00}});
        return true;
    }
    const int p3 = apdu[4];
    if (length == 5) {
        *out = Cat({header, {apdu[4]}});
        return true;
    }
    if (length != p3 + 5 && length != p3 + 6) return false;
    const std::uint8_t le = length == p3 + 6 ? apdu[length - 1] : 0;
    if (p3 == 0) {
        *out = Cat({header, {le}});
        return true;
    }
    *out = Cat({header, Bytes(apdu + 4, apdu + 5 + p3)});
    if (le != 0) out->push_back(le);
    return true;
}

TEST(ApduCases, EveryFifthByteAndEveryLength) {
    CardBench b;
    Bytes apdu = Cat({Hex("00 A4 04 00"), Pattern(1001 - 4, 0x21)});
    std::vector<std::string> faults;
    for (int p3 = 0; p3 <= 255 && faults.size() < 5; ++p3) {
        apdu[4] = static_cast<std::uint8_t>(p3);
        for (std::int32_t length = 0; length <= 1001 && faults.size() < 5; ++length) {
            const std::string where =
                "P3 " + std::to_string(p3) + " length " + std::to_string(length);
            Bytes command;
            const bool sent = ExpectedCommand(apdu.data(), length, &command);
            const std::size_t heard = b.Heard().size();
            b.rs().LastResult = kResultUnwritten;
            if (sent) b.peer.Expect(ToCard(1, command), FromCard(1, kSwOk));
            const Exchange e = Send(b.lib, apdu.data(), length);
            if (!sent) {
                if (e.result != QV_NOT_SUPPORTED || e.length != kLengthUnwritten || !e.untouched ||
                    b.rs().LastResult != kResultUnwritten || b.Heard().size() != heard)
                    faults.push_back(where + ": not refused untouched, result " +
                                     std::to_string(e.result));
                continue;
            }
            const ::testing::AssertionResult met = b.ScriptMet();
            if (e.result != QV_OK || e.response != kSwOk || b.Heard().size() != heard + 1 || !met)
                faults.push_back(where + ": result " + std::to_string(e.result) + ", " +
                                 met.message());
        }
    }
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST(ApduCases, MissingCommandIsRefusedUntouched) {
    CardBench b;
    b.rs().LastResult = kResultUnwritten;
    const Exchange e = Send(b.lib, nullptr, 5);
    EXPECT_EQ(e.result, QV_NOT_SUPPORTED);
    EXPECT_EQ(e.length, kLengthUnwritten);
    EXPECT_TRUE(e.untouched);
    EXPECT_EQ(b.rs().LastResult, kResultUnwritten);
    EXPECT_TRUE(b.Heard().empty());
}

// APDUs written differently that must reach the card as the same command.
struct SameCommandCase {
    const char* name;
    Bytes apdu;
    Bytes command;
};
void PrintTo(const SameCommandCase& c, std::ostream* os) {
    *os << c.name;
}

const SameCommandCase kSameCommand[] = {
    {"Case1FourBytes", Hex("00 70 00 00"), Hex("00 70 00 00 00")},
    {"Case2LeZero", Hex("00 70 00 00 00"), Hex("00 70 00 00 00")},
    {"Case2", Hex("00 B0 00 00 10"), Hex("00 B0 00 00 10")},
    {"Case4WithoutData", Hex("00 B0 00 00 00 10"), Hex("00 B0 00 00 10")},
    {"Case3OneByte", Hex("00 D6 00 00 01 AA"), Hex("00 D6 00 00 01 AA")},
    {"Case4", Hex("00 D6 00 00 02 AA BB 08"), Hex("00 D6 00 00 02 AA BB 08")},
    {"Case4LeZeroLeftOut", Hex("00 D6 00 00 02 AA BB 00"), Hex("00 D6 00 00 02 AA BB")},
};

class SameCommand : public ::testing::TestWithParam<SameCommandCase> {};

// The reader's T=0 command always has its fifth byte: how a T=1 card gets its commands changes
// nothing here.
TEST_P(SameCommand, ReachesTheCard) {
    const SameCommandCase& c = GetParam();
    for (const T1Apdu setting : {T1Apdu::WithLe, T1Apdu::AsIs}) {
        SCOPED_TRACE(setting == T1Apdu::AsIs ? "as-is" : "with-le");
        CardBench b;
        b.lib.Settings.T1Command = setting;
        b.peer.Expect(ToCard(1, c.command), FromCard(1, kSwOk));
        EXPECT_EQ(Send(b.lib, c.apdu).result, QV_OK);
        EXPECT_TRUE(b.ScriptMet());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameCommand, ::testing::ValuesIn(kSameCommand),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    Bytes reply;  // the reply frame's data field
    ResultCode result;
    std::uint16_t lastSw;
};
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

const ReplyCase kReplies[] = {
    {"Success", Hex("90 00"), QV_OK, 0x9000},
    {"CardStatusWord", Hex("6A 82"), QV_OK, 0x6A82},
    {"MoreDataAvailable", Hex("61 10"), QV_OK, 0x6110},
    {"DataAndSuccess", Cat({Pattern(16, 1), kSwOk}), QV_OK, 0x9000},
    {"LongestData", Cat({Pattern(256, 1), kSwOk}), QV_OK, 0x9000},
    {"ReaderReport70", Hex("70 07"), QV_STATUS_WORD, 0x7007},
    {"ReaderReportFF", Hex("FF 00"), QV_STATUS_WORD, 0xFF00},
    {"ReaderReportFFAny", Hex("FF 6A"), QV_STATUS_WORD, 0xFF6A},
    // Three bytes are card data and a status word, not a report of the reader.
    {"DataFFThenStatusWord", Hex("FF 6A 82"), QV_OK, 0x6A82},
};

class T0Reply : public ::testing::TestWithParam<std::tuple<Wire, ReplyCase>> {};

TEST_P(T0Reply, IsHandedOut) {
    const auto& [wire, c] = GetParam();
    CardBench b(wire);
    b.peer.Expect(ToCard(1, Hex("00 B0 00 00 00")), FromCard(1, c.reply));
    const Exchange e = Send(b.lib, Hex("00 B0 00 00 00"));
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(b.rs().LastResult, c.result);
    EXPECT_EQ(b.rs().LastSW, c.lastSw);
    EXPECT_EQ(e.length, static_cast<std::int32_t>(c.reply.size()));
    EXPECT_EQ(e.response, c.reply);
    EXPECT_EQ(b.rs().CardType, 1);
    EXPECT_EQ(b.Slot().CardType, 1);
    EXPECT_TRUE(b.ScriptMet());
    EXPECT_EQ(b.ReadTimeoutMs(), 3000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, T0Reply,
                         ::testing::Combine(::testing::Values(Wire::Serial, Wire::Usb),
                                            ::testing::ValuesIn(kReplies)),
                         [](const auto& info) {
                             return std::string(WireName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(SecondSlot, FramesGoToCardType14) {
    CardBench b;
    Set_IFD(b.lib, 3);
    b.peer.Expect(ToCard(14, Hex("00 B0 00 00 02")), FromCard(14, Hex("12 34 90 00")));
    const Exchange e = Send(b.lib, Hex("00 B0 00 00 02"));
    EXPECT_EQ(e.result, QV_OK);
    EXPECT_EQ(e.response, Hex("12 34 90 00"));
    ASSERT_EQ(b.Heard().size(), 1u);
    EXPECT_EQ(b.Heard()[0][0], 0xE0);
    EXPECT_EQ(b.rs().CardType, 14);
    EXPECT_EQ(b.Slot().CardType, 14);
    EXPECT_TRUE(b.ScriptMet());
}

// A failed exchange reports the failure and hands out no byte at all.
TEST(FailedExchange, NoReader) {
    CardBench b;
    b.rs().PortOpen = 0;
    const Exchange e = Send(b.lib, Hex("00 B0 00 00 00"));
    EXPECT_EQ(e.result, QV_NO_READER);
    EXPECT_EQ(b.rs().LastResult, QV_NO_READER);
    EXPECT_EQ(e.length, 0);
    EXPECT_TRUE(e.untouched);
    EXPECT_TRUE(b.Heard().empty());
}

TEST(FailedExchange, SilentCardGivesNothingOfAnEarlierReply) {
    CardBench b;
    b.peer.Answer(FromCard(1, kSwOk));
    ASSERT_EQ(Send(b.lib, Hex("00 B0 00 00 00")).result, QV_OK);
    b.peer.Silence(3);
    const Exchange e = Send(b.lib, Hex("00 B0 00 00 00"));
    EXPECT_EQ(e.result, QV_REPLY_TIMEOUT);
    EXPECT_EQ(b.rs().LastResult, QV_REPLY_TIMEOUT);
    EXPECT_EQ(e.length, 0);
    EXPECT_TRUE(e.untouched);
    // The first try and two more.
    EXPECT_EQ(b.Heard().size(), 4u);
}

TEST(FailedExchange, BadChecksum) {
    CardBench b;
    Bytes broken = FromCard(1, Hex("12 34 90 00"));
    broken.back() ^= 0x01;
    b.peer.Answer(broken).Answer(broken).Answer(broken);
    const Exchange e = Send(b.lib, Hex("00 B0 00 00 02"));
    EXPECT_EQ(e.result, QV_BAD_CHECKSUM);
    EXPECT_EQ(b.rs().LastResult, QV_BAD_CHECKSUM);
    EXPECT_EQ(e.length, 0);
    EXPECT_TRUE(e.untouched);
    EXPECT_TRUE(b.ScriptMet());
}

// One data byte is no status word: nothing the card said can be handed out.
TEST(FailedExchange, ReplyWithoutStatusWord) {
    CardBench b;
    b.peer.Answer(FromCard(1, Hex("6A")));
    const Exchange e = Send(b.lib, Hex("00 B0 00 00 00"));
    EXPECT_EQ(e.result, QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastResult, QV_STATUS_WORD);
    EXPECT_EQ(e.length, 0);
    EXPECT_TRUE(e.untouched);
}

// No short APDU is answered with more than 256 data bytes and the status word: a longer reply
// is refused whole, so that a caller's buffer of 258 bytes cannot be overrun.
TEST(FailedExchange, ResponseLongerThanAShortApdusIsRefused) {
    for (const Wire wire : {Wire::Serial, Wire::Usb}) {
        CardBench b(wire);
        b.peer.Answer(FromCard(1, Cat({Pattern(257, 1), kSwOk})));
        const Exchange e = Send(b.lib, Hex("00 B0 00 00 00"));
        EXPECT_EQ(e.result, QV_RESPONSE_TOO_LONG) << WireName(wire);
        EXPECT_EQ(b.rs().LastResult, QV_RESPONSE_TOO_LONG);
        EXPECT_EQ(e.length, 0);
        EXPECT_TRUE(e.untouched);
        // One valid reply, taken at once: nothing is retried.
        EXPECT_EQ(b.Heard().size(), 1u);
    }
}

TEST(FailedExchange, RetriedReplyThatArrivesCounts) {
    CardBench b;
    Bytes broken = FromCard(1, Hex("12 34 90 00"));
    broken.back() ^= 0x01;
    b.peer.Answer(broken).Answer(FromCard(1, Hex("12 34 90 00")));
    const Exchange e = Send(b.lib, Hex("00 B0 00 00 02"));
    EXPECT_EQ(e.result, QV_OK);
    EXPECT_EQ(e.response, Hex("12 34 90 00"));
}

}  // namespace
}  // namespace qv::test
