// The T=1 exchange against a scripted card: command chaining, the card's R- and S-blocks, the
// chained response, lost blocks and resynchronisation.
#include <gtest/gtest.h>

#include "t1_fixture.h"

namespace qv::test {
namespace {

// Drives one T=1 exchange at a time against a card whose replies are laid out beforehand, and
// checks the result, the collected bytes and the blocks the host sent. Each test builds a bench,
// scripts the card beginning with a resynchronisation, and only then starts the exchange, which
// plays the script through. Expected blocks and replies alternate in the script, so its order is
// the order on the wire, and ScriptMet confirms at the end that it was followed. The PCB helpers
// here keep the sequence and chaining bits readable: N(S) is 0x40 and M is 0x20, so a second block
// with more to come is 0x60.
constexpr std::uint8_t IPcb(bool ns, bool more) {
    return static_cast<std::uint8_t>((ns ? 0x40 : 0) | (more ? 0x20 : 0));
}
// N(R) names the I-block wanted next: 0x90 asks for N(S) 1 and so acknowledges block 0, while 0x80
// in reply to block 0 asks for that block again.
constexpr std::uint8_t RPcb(bool nr) {
    return nr ? 0x90 : 0x80;
}

// The range must lie within `b`, since nothing here clamps it; callers work out `n` from the bytes
// that remain.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + from, b.begin() + from + n);
}

// Lays out the sending of `command` in blocks of `ifsc`, each chained block acknowledged, the
// last answered with `answer`.
void ScriptChain(T1Script& card, const Bytes& command, std::size_t ifsc, const Bytes& answer) {
    // N(S) starts at 0 because a resynchronisation comes before the command, both at the start of
    // an exchange and at a restart. For 40 bytes and an `ifsc` of 32 the script becomes 0x20 with
    // 32 bytes, answered 0x90, then 0x40 with 8 bytes, answered by the card's own block 0x00.
    bool ns = false;
    // `ifsc` must be above zero, as it is the step of the loop. An empty command scripts nothing
    // at all, not even the answer.
    for (std::size_t at = 0; at < command.size(); at += ifsc, ns = !ns) {
        const std::size_t n = std::min(ifsc, command.size() - at);
        // A command that fills its last block exactly gets no empty block after it: with 32 bytes,
        // 0 + 32 < 32 is false, so the first block is also the last.
        const bool more = at + n < command.size();
        card.Expect(IPcb(ns, more), Slice(command, at, n));
        if (more)
            card.Block(RPcb(!ns));
        else
            card.Block(0x00, answer);
    }
}

// --- Sending the command -------------------------------------------------------------------

struct ChainCase {
    // `length` must equal the sum of `blocks`: 261 is eight blocks of 32 and one of 5. The lengths
    // also go into the test names, so they have to differ between cases.
    std::size_t length;
    std::vector<std::size_t> blocks;  // INF lengths, in order
};

class CommandChain : public ::testing::TestWithParam<std::tuple<Wire, ChainCase>> {};

// The cut is checked twice: the script refuses to go on with a wrong block, and the loop below
// compares the sent blocks with lengths written out by hand, so an error in ScriptChain's own
// arithmetic would still show.
TEST_P(CommandChain, CutIntoBlocksOfIfscWithAlternatingSequenceNumbers) {
    const auto& [wire, c] = GetParam();
    T1Bench bench(wire, 32);
    const Bytes command = Pattern(c.length, 0x30);
    bench.card.Resync();
    ScriptChain(bench.card, command, 32, Hex("AB 90 00"));

    const Outcome o = bench.Transact(command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("AB 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
    const std::vector<sim::HostBlock> sent = bench.CardBlocks();
    // The extra block is the resynchronisation at index 0, which is why block i of the command is
    // found at i + 1.
    ASSERT_EQ(sent.size(), c.blocks.size() + 1);
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        EXPECT_EQ(sent[i + 1].address, 0x10);
        EXPECT_EQ(sent[i + 1].inf.size(), c.blocks[i]) << "block " << i;
        EXPECT_EQ((sent[i + 1].pcb & 0x40) != 0, i % 2 == 1) << "N(S) of block " << i;
        EXPECT_EQ((sent[i + 1].pcb & 0x20) != 0, i + 1 < c.blocks.size()) << "M of block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CommandChain,
    ::testing::Combine(::testing::Values(Wire::Serial, Wire::Usb),
                       ::testing::Values(ChainCase{261, {32, 32, 32, 32, 32, 32, 32, 32, 5}},
                                         ChainCase{32, {32}}, ChainCase{33, {32, 1}})),
    [](const auto& info) {
        return std::string(WireName(std::get<0>(info.param))) + "_" +
               std::to_string(std::get<1>(info.param).length);
    });

// The same R-block form means two things depending on the block outstanding. After block 0, N(R) 0
// brings the same 32 bytes out again with N(S) unchanged, and N(R) 1 lets the sending move on to
// the last 8.
TEST(T1Sending, RBlockNamingTheSameNsSendsTheSameBlockAgain) {
    T1Bench bench;
    const Bytes command = Pattern(40);
    bench.card.Resync()
        .Expect(0x20, Slice(command, 0, 32))
        .Block(RPcb(false))
        .Expect(0x20, Slice(command, 0, 32))
        .Block(RPcb(true))
        .Expect(0x40, Slice(command, 32, 8))
        .Block(0x00, kOk);

    const Outcome o = bench.Transact(command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, kOk);
    EXPECT_TRUE(bench.ScriptMet());
}

// The new size applies from the next block, not to the one already sent. Of 200 bytes, 32 have
// gone out when the card asks for 0x80; the next block takes 128, from offset 32 to 160, and the
// last takes 40. The card acknowledges block 0 after the S-response, so that block is not sent
// again.
TEST(T1Sending, IfsRequestIsAnsweredAndSetsTheBlockSize) {
    T1Bench bench;
    const Bytes command = Pattern(200);
    bench.card.Resync()
        .Expect(0x20, Slice(command, 0, 32))
        .Block(0xC1, {0x80})
        .Expect(0xE1, {0x80})
        .Block(RPcb(true))
        .Expect(0x60, Slice(command, 32, 128))
        .Block(RPcb(false))
        .Expect(0x00, Slice(command, 160, 40))
        .Block(0x00, kOk);

    const Outcome o = bench.Transact(command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_TRUE(bench.ScriptMet());
    ASSERT_GE(bench.FramesWritten().size(), 3u);
    // Frame 0 is the resynchronisation and frame 1 the first I-block, so frame 2 is the
    // S-response: address, PCB, length and the size given back unchanged.
    EXPECT_EQ(Slice(bench.FramesWritten()[2], 0, 4), Hex("10 E1 01 80"));
    EXPECT_EQ(bench.lib.rs.IFSC, 0x80);
}

class T1Wtx : public ::testing::TestWithParam<Wire> {};

// How long the wait becomes: t1_wtx_test.cpp.
TEST_P(T1Wtx, IsAnsweredWithItsValue) {
    T1Bench bench(GetParam());
    bench.card.Resync().Expect(0x00).Block(0xC3, {0x03}).Expect(0xE3, {0x03}).Block(0x00, kOk);

    const Outcome o = bench.Transact(Hex("00 B0 00 00 10"));

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_TRUE(bench.ScriptMet());
    // Exactly three frames: the command's block is not repeated after the card has asked for more
    // time, and its answer is read directly after the S-response.
    ASSERT_EQ(bench.FramesWritten().size(), 3u);
    EXPECT_EQ(Slice(bench.FramesWritten()[2], 0, 4), Hex("10 E3 01 03"));
}

INSTANTIATE_TEST_SUITE_P(Wires, T1Wtx, ::testing::Values(Wire::Serial, Wire::Usb), WireParamName);

// The abort is confirmed with 0xE2, and the result is given once the card's R-block has come in.
// Although that R-block acknowledges block 0, the remaining 8 bytes are not sent.
TEST(T1Sending, AbortRequestThenAcknowledgementGives196) {
    T1Bench bench;
    const Bytes command = Pattern(40);
    bench.card.Resync()
        .Expect(0x20, Slice(command, 0, 32))
        .Block(0xC2)
        .Expect(0xE2, {})
        .Block(RPcb(true));

    EXPECT_EQ(bench.Transact(command).result, QV_T1_ABORTED);
    EXPECT_TRUE(bench.ScriptMet());
}

// --- The card's response ---------------------------------------------------------------------

TEST(T1Response, ChainedResponseIsAcknowledgedAndConcatenated) {
    T1Bench bench;
    bench.card.Resync()
        .Expect(0x00)
        .Block(0x20, Hex("01 02 03"))
        .Expect(0x90)
        .Block(0x60, Hex("04 05"))
        .Expect(0x80)
        .Block(0x00, Hex("06 90 00"));

    const Outcome o = bench.Transact(Hex("00 B0 00 00 06"));

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("01 02 03 04 05 06 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
}

// A status word that is not a success changes the result but drops no data: the byte from the
// first block stays in front of 6A 82. The word is taken from the end of the joined response, not
// from a single block's place in the chain.
TEST(T1Response, StatusWordOtherThan90IsKeptWithTheResponse) {
    T1Bench bench;
    bench.card.Resync().Expect(0x00).Block(0x20, Hex("01")).Expect(0x90).Block(0x40, Hex("6A 82"));

    const Outcome o = bench.Transact(Hex("00 A4 00 00 00"));

    EXPECT_EQ(o.result, QV_STATUS_WORD);
    EXPECT_EQ(o.response, Hex("01 6A 82"));
    EXPECT_EQ(bench.lib.rs.LastSW, 0x6A82);
    EXPECT_TRUE(bench.ScriptMet());
}

// The ways an answer of the card can fail to arrive: the reader's report, nothing within the
// time-out, bytes that hold no frame.
enum class Loss { Report, Silence, Junk };

const char* LossName(Loss l) {
    return l == Loss::Report ? "Report" : l == Loss::Silence ? "Silence" : "Junk";
}

// The card's answer to the block of the step last added is lost.
void Lose(T1Script& card, Loss l) {
    // Silence needs no line of its own: the step is left without a reply, and the host's read runs
    // into its time-out.
    if (l == Loss::Report) card.NoBlock();
    if (l == Loss::Junk) card.Raw(Hex("55 AA 55 AA"));
}

// After three repetitions of the R-block in one chain, neither a fourth loss nor the block
// itself is taken: the exchange starts over and the part collected before is dropped.
class ChainRepeats : public ::testing::TestWithParam<std::tuple<Loss, bool>> {};

// The collected AA BB must not appear in the final response. If it did, data from before the
// restart would be mixed with the answer to the command's second sending.
TEST_P(ChainRepeats, ThreeRepetitionsThenResynchronisation) {
    const auto [loss, fourthIsTheBlock] = GetParam();
    T1Bench bench;
    const Bytes command = Hex("00 B0 00 00 04");
    bench.card.Resync().Expect(0x00, command).Block(0x20, Hex("AA BB"));
    // These are the first R-block and two repetitions; the third repetition is the fourth R-block,
    // scripted below.
    for (int i = 0; i < 3; ++i)
        Lose(bench.card.Expect(0x90), loss);
    // The block offered here is the right one, N(S) 1 with M clear, and is still not taken,
    // because the repetitions are used up. The other branch answers with an R-block, which brings
    // no data either.
    if (fourthIsTheBlock)
        bench.card.Expect(0x90).Block(0x40, Hex("CC 90 00"));
    else
        bench.card.Expect(0x90).Block(0x80);
    bench.card.Resync().Expect(0x00, command).Block(0x00, Hex("11 90 00"));

    const Outcome o = bench.Transact(command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("11 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainRepeats,
                         ::testing::Combine(::testing::Values(Loss::Report, Loss::Silence,
                                                              Loss::Junk),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(LossName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_BlockAfterThirdRepetition"
                                                             : "_FourthRBlockFromCard");
                         });

// The host asked for N(S) 1 and gets N(S) 0. Unlike a lost block, this ends the exchange at once:
// the card has heard the resynchronisation, the command and one R-block, and nothing after them.
TEST(T1Response, WrongSequenceNumberInTheChainGives200WithoutResync) {
    T1Bench bench;
    bench.card.Resync().Expect(0x00).Block(0x20, Hex("AA")).Expect(0x90).Block(0x00, kOk);

    EXPECT_EQ(bench.Transact(Hex("00 B0 00 00 02")).result, QV_T1_FAILED);
    EXPECT_EQ(bench.card.heard.size(), 3u);
    EXPECT_TRUE(bench.ScriptMet());
}

// The card's S-block requests while its response is being chained: each is answered, the
// card's next I-block is awaited without the R-block being repeated, and the chain goes on.
struct ChainRequestCase {
    const char* name;
    std::uint8_t pcb;
    Bytes inf;
    std::uint8_t answerPcb;
    Bytes answerInf;
    // The block size is kept after the exchange, so only the IFS case changes it from the 32 the
    // bench starts with.
    std::uint8_t ifscAfter;
};
// GoogleTest finds this by argument-dependent lookup, and failure messages then show the case's
// name instead of the raw bytes of the struct.
void PrintTo(const ChainRequestCase& c, std::ostream* os) {
    *os << c.name;
}

class ChainRequests : public ::testing::TestWithParam<ChainRequestCase> {};

// An abort request is treated differently here than while the command is being sent: it is
// confirmed with 0xE2, but the card's next I-block is still accepted and the exchange succeeds.
TEST_P(ChainRequests, AreAnsweredAndTheChainGoesOn) {
    const ChainRequestCase& c = GetParam();
    T1Bench bench;
    bench.card.Resync()
        .Expect(0x00)
        .Block(0x20, Hex("01 02"))
        .Expect(RPcb(true))
        .Block(c.pcb, c.inf)
        .Expect(c.answerPcb, c.answerInf)
        .Block(0x40, Hex("03 90 00"));

    const Outcome o = bench.Transact(Hex("00 B0 00 00 03"));

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("01 02 03 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
    EXPECT_EQ(bench.lib.rs.IFSC, c.ifscAfter);
}

INSTANTIATE_TEST_SUITE_P(Requests, ChainRequests,
                         ::testing::Values(ChainRequestCase{"Wtx", 0xC3, {0x02}, 0xE3, {0x02}, 32},
                                           ChainRequestCase{"Abort", 0xC2, {}, 0xE2, {}, 32},
                                           ChainRequestCase{
                                               "Ifs", 0xC1, {0x40}, 0xE1, {0x40}, 0x40}),
                         RowName);

// A card that acknowledges its command's last block instead of answering: nothing came back,
// not even a status word, and the exchange says so.
TEST(T1Response, AcknowledgementInsteadOfAnAnswerIsAFailure) {
    T1Bench bench;
    bench.card.Resync().Expect(0x00).Block(RPcb(true));

    const Outcome o = bench.Apdu(Hex("00 B0 00 00 02"));

    EXPECT_EQ(o.result, QV_EMPTY_REPLY);
    EXPECT_TRUE(o.response.empty());
    EXPECT_EQ(bench.lib.rs.LastResult, QV_EMPTY_REPLY);
    EXPECT_TRUE(bench.ScriptMet());
}

// --- Lost blocks ------------------------------------------------------------------------------

// What arrives while a lost block is asked for with R-blocks. The card's acknowledgement of a
// chained block moves the sending on when more than a block remains; with a block or less left
// it counts as another attempt, and the third ends in resynchronisation. An S-block request or
// the card's answer is handled as in the sending phase.
struct RecoveryCase {
    const char* name;
    Bytes command;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need
    // comes in through the two parameters.
    void (*script)(T1Script& card, const Bytes& command);  // after the resynchronisation
    Bytes answer;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

const RecoveryCase kRecoveryCases[] = {
    {"AcknowledgementWithMoreThanABlockLeftSendsTheNextBlock", Pattern(80),
     [](T1Script& card, const Bytes& command) {
         // After the first 32 of 80 bytes, 48 remain, which is more than one block, so the
         // acknowledgement is followed by block 1. The host's R-block carries the N(S) of its own
         // outstanding block, here 0.
         card.Expect(IPcb(false, true), Slice(command, 0, 32))
             .NoBlock()
             .Expect(RPcb(false))
             .Block(RPcb(true))
             .Expect(IPcb(true, true), Slice(command, 32, 32))
             .Block(RPcb(false))
             .Expect(IPcb(false, false), Slice(command, 64, 16))
             .Block(0x00, Hex("55 90 00"));
     },
     Hex("55 90 00")},
    {"AcknowledgementWithABlockOrLessLeftCountsAsAnAttempt", Pattern(40),
     [](T1Script& card, const Bytes& command) {
         // Only 8 of 40 bytes remain, so the same acknowledgement does not release them. The lost
         // reply and two such acknowledgements use up the three attempts, and the command starts
         // again from its first byte.
         card.Expect(IPcb(false, true), Slice(command, 0, 32))
             .NoBlock()
             .Expect(RPcb(false))
             .Block(RPcb(true))
             .Expect(RPcb(false))
             .Block(RPcb(true))
             .Resync();
         ScriptChain(card, command, 32, Hex("66 90 00"));
     },
     Hex("66 90 00")},
    {"WtxRequestIsAnsweredAndTheAnswerTaken", Hex("00 B0 00 00 01"),
     [](T1Script& card, const Bytes& command) {
         // The request for time ends the asking: after the S-response no further R-block goes out,
         // and the card's next block is taken as the answer.
         card.Expect(0x00, command)
             .NoBlock()
             .Expect(RPcb(false))
             .Block(0xC3, {0x01})
             .Expect(0xE3, {0x01})
             .Block(0x00, Hex("77 90 00"));
     },
     Hex("77 90 00")},
    {"AnswerIsCollected", Hex("00 B0 00 00 01"),
     [](T1Script& card, const Bytes& command) {
         card.Expect(0x00, command).NoBlock().Expect(RPcb(false)).Block(0x00, Hex("88 90 00"));
     },
     Hex("88 90 00")},
};

class DuringRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(DuringRecovery, TheExchangeGoesOnAsItShould) {
    const RecoveryCase& c = GetParam();
    T1Bench bench;
    bench.card.Resync();
    c.script(bench.card, c.command);

    const Outcome o = bench.Transact(c.command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, c.answer);
    EXPECT_TRUE(bench.ScriptMet());
}

INSTANTIATE_TEST_SUITE_P(Blocks, DuringRecovery, ::testing::ValuesIn(kRecoveryCases), RowName);

// The R-blocks carry N(R) 1 because block 1 is the one outstanding. The restart goes back to the
// first byte although block 0 was acknowledged, since the resynchronisation resets the sequence
// numbers and the earlier part of the chain with them.
TEST(T1Recovery, NoBlockAfterTheIBlockAndBothRBlocksResendsFromTheFirstByte) {
    T1Bench bench;
    const Bytes command = Pattern(40);
    bench.card.Resync()
        .Expect(0x20, Slice(command, 0, 32))
        .Block(RPcb(true))
        .Expect(0x40, Slice(command, 32, 8))
        .NoBlock()
        .Expect(RPcb(true))
        .NoBlock()
        .Expect(RPcb(true))
        .NoBlock()
        .Resync();
    ScriptChain(bench.card, command, 32, Hex("77 90 00"));

    const Outcome o = bench.Transact(command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("77 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
}

class LostAnswer : public ::testing::TestWithParam<Loss> {};

// The card's R-block with N(R) 0 says that block 0 is still wanted, so the command goes out again
// with the same N(S), without a resynchronisation.
TEST_P(LostAnswer, IsAskedForWithAnRBlockAndTheBlockSentAgainOnRequest) {
    T1Bench bench;
    const Bytes command = Hex("00 B0 00 00 02");
    bench.card.Resync().Expect(0x00, command);
    Lose(bench.card, GetParam());
    bench.card.Expect(RPcb(false)).Block(RPcb(false)).Expect(0x00, command).Block(0x00, kOk);

    EXPECT_EQ(bench.Transact(command).result, QV_OK);
    EXPECT_TRUE(bench.ScriptMet());
}

INSTANTIATE_TEST_SUITE_P(Losses, LostAnswer,
                         ::testing::Values(Loss::Report, Loss::Silence, Loss::Junk),
                         [](const auto& info) { return std::string(LossName(info.param)); });

struct FailedResyncCase {
    std::uint8_t cardType;
    // The card type sits in the upper half of the address: type 1 gives 0x10 and type 14 gives
    // 0xE0.
    std::uint8_t resyncAddress;
};

class FailedResync : public ::testing::TestWithParam<FailedResyncCase> {};

TEST_P(FailedResync, PowersTheCardDownAndGives200) {
    const FailedResyncCase c = GetParam();
    T1Bench bench;
    // The opening resynchronisation has to succeed, so that the failure falls on the one before
    // the restart, after the I-block and both R-blocks have gone unanswered.
    bench.card.Resync(c.resyncAddress).Expect(0x00).NoBlock();
    bench.card.Expect(RPcb(false)).NoBlock().Expect(RPcb(false)).NoBlock();
    // Each of the three requests gets an I-block instead of the expected 0xE0, so none counts as a
    // resynchronisation. The frame after them is the power-down, which the last step answers
    // whatever its content.
    for (int i = 0; i < 3; ++i)
        bench.card.ExpectAt(c.resyncAddress, 0xC0).Block(0x00);
    bench.card.Any().Raw(kReplyOk);

    EXPECT_EQ(bench.Transact(Hex("00 B0 00 00 02"), c.cardType).result, QV_T1_FAILED);

    EXPECT_TRUE(bench.ScriptMet());
    ASSERT_FALSE(bench.FramesWritten().empty());
    EXPECT_EQ(bench.FramesWritten().back(), PowerDownFrame(c.cardType));
    EXPECT_EQ(bench.lib.rs.UseT1, 0);
}

INSTANTIATE_TEST_SUITE_P(CardTypes, FailedResync,
                         ::testing::Values(FailedResyncCase{1, 0x10}, FailedResyncCase{14, 0xE0}),
                         [](const auto& info) {
                             return "Type" + std::to_string(info.param.cardType);
                         });

// --- S-blocks of unknown kind -----------------------------------------------------------------

class UnknownSBlock : public ::testing::TestWithParam<std::uint8_t> {};

// The same block has a different outcome in each phase: while the command is being sent it ends
// the exchange, and the test below shows it causing a restart once a response chain has begun.
TEST_P(UnknownSBlock, EndsTheSendingPhaseWith200) {
    T1Bench bench;
    bench.card.Resync().Expect(0x00).Block(GetParam());

    EXPECT_EQ(bench.Transact(Hex("00 B0 00 00 02")).result, QV_T1_FAILED);
    EXPECT_EQ(bench.card.heard.size(), 2u) << "nothing is sent after the unknown block";
    EXPECT_TRUE(bench.ScriptMet());
}

// The response is the status word alone, which shows that the AA collected before the unknown
// block was dropped by the restart.
TEST_P(UnknownSBlock, ResynchronisesInTheChainingPhase) {
    T1Bench bench;
    const Bytes command = Hex("00 B0 00 00 02");
    bench.card.Resync().Expect(0x00).Block(0x20, Hex("AA")).Expect(0x90).Block(GetParam());
    bench.card.Resync().Expect(0x00, command).Block(0x00, kOk);

    const Outcome o = bench.Transact(command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, kOk);
    EXPECT_TRUE(bench.ScriptMet());
}

// Types 0 and 4, as request and as response.
INSTANTIATE_TEST_SUITE_P(Types, UnknownSBlock, ::testing::Values(0xC0, 0xE0, 0xC4, 0xE4),
                         [](const auto& info) {
                             // Five characters and the terminator, such as PcbC0, fit in the eight
                             // bytes.
                             char name[8];
                             std::snprintf(name, sizeof name, "Pcb%02X", info.param);
                             return std::string(name);
                         });

}  // namespace
}  // namespace qv::test
