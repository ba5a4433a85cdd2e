// APDUs of every case and size through the library to both emulated cards.
#include <sstream>

#include "echo_model.h"

namespace qv::integration {
namespace {

namespace app = emu::app;

struct EchoCase {
    Protocol protocol;
    EchoCommand command;
};

// Yields names such as T0_Case4_Lc200_Le17. Le is cast to int because a std::uint8_t would be
// streamed as a raw character, which a test name cannot hold.
std::string CaseName(const ::testing::TestParamInfo<EchoCase>& info) {
    std::ostringstream s;
    s << NameOf(info.param.protocol) << "_Case" << info.param.command.apduCase << "_Lc"
      << info.param.command.lc << "_Le" << int(info.param.command.le);
    return s.str();
}

// Builds 22 cases per protocol: one of case 1, seven of case 2, six each of cases 3 and 4, and two
// with unequal Lc and Le. Size 0 serves case 2 alone, as Le 00, for which the model expects 256
// bytes.
std::vector<EchoCase> AllEchoCases() {
    const std::size_t sizes[] = {0, 1, 32, 33, 128, 254, 255};
    std::vector<EchoCase> cases;
    for (Protocol p : {Protocol::T0, Protocol::T1}) {
        cases.push_back({p, {1, 0, 0}});
        for (std::size_t n : sizes) {
            const auto le = static_cast<std::uint8_t>(n);
            cases.push_back({p, {2, 0, le}});
            if (n == 0) continue;  // a command with data carries at least one byte
            cases.push_back({p, {3, n, 0}});
            cases.push_back({p, {4, n, le}});
        }
        // Le shorter and longer than the data sent.
        cases.push_back({p, {4, 200, 17}});
        // Both unequal commands come down to min(Lc, Le) = 17 bytes: T=1 returns them with 90 00,
        // T=0 answers 61 11.
        cases.push_back({p, {4, 17, 200}});
    }
    return cases;
}

class EchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoTest, ResponseIsTheApplications) {
    const EchoCase& c = GetParam();
    PoweredBench bench(IfdOf(c.protocol));
    Bytes response;
    ASSERT_EQ(bench.Apdu(BuildEcho(c.command), &response), QV_OK);
    EXPECT_EQ(response, ExpectedEcho(c.protocol, c.command));
    // The line is in step for the next exchange.
    ASSERT_EQ(bench.Apdu(BuildEcho({2, 0, 1}), &response), QV_OK);
    // The follow-up has a one-byte answer of its own, so leftovers of the first exchange, such as
    // T=0 data still waiting behind 61 xx, would show as a mismatch.
    EXPECT_EQ(response, Cat(EchoPattern(1), kSwOk));
}

INSTANTIATE_TEST_SUITE_P(AllCasesAndSizes, EchoTest, ::testing::ValuesIn(AllEchoCases()), CaseName);

class FileTest : public ::testing::TestWithParam<Protocol> {};

TEST_P(FileTest, SelectsAndReadsTheIdentityFile) {
    PoweredBench bench(IfdOf(GetParam()));
    Bytes response;
    const Bytes byAid =
        Cat({app::kCla, app::kInsSelect, app::kSelectByAid, app::kSelectNoData, sizeof app::kAid},
            Bytes(std::begin(app::kAid), std::end(app::kAid)));
    // The application goes first, because the files below are selected inside its DF.
    ASSERT_EQ(bench.Apdu(byAid, &response), QV_OK);
    EXPECT_EQ(response, kSwOk);
    const Bytes identity = {
        app::kCla, app::kInsSelect,       app::kSelectEfInDf,     app::kSelectNoData,
        0x02,      app::kEfIdentity >> 8, app::kEfIdentity & 0xFF};
    ASSERT_EQ(bench.Apdu(identity, &response), QV_OK);
    EXPECT_EQ(response, kSwOk);

    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsReadBinary, 0, 0, app::kEfIdentitySize}, &response),
              QV_OK);
    // The size is asserted before the iterators step back two bytes from the end, which an empty
    // response would not allow.
    ASSERT_EQ(response.size(), app::kEfIdentitySize + 2);
    EXPECT_EQ(Bytes(response.end() - 2, response.end()), kSwOk);
    // Part of the file from an offset.
    const Bytes whole(response.begin(), response.end() - 2);
    // The data was copied to whole because this call reuses response. Offset 10 and Le 6 end
    // exactly at the end of a 16-byte file, so the expected answer is everything from byte 10 on.
    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsReadBinary, 0, 10, 6}, &response), QV_OK);
    EXPECT_EQ(response, Cat(Bytes(whole.begin() + 10, whole.end()), kSwOk));
    // Asking for more than the file holds tells how much is there.
    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsReadBinary, 0, 0, 20}, &response), QV_OK);
    EXPECT_EQ(response, (Bytes{0x6C, app::kEfIdentitySize}));

    const Bytes missing = {
        app::kCla, app::kInsSelect, app::kSelectEfInDf, app::kSelectNoData, 0x02, 0x0B, 0xAD};
    // QV_OK speaks for the exchange only; the card's refusal, 6A 82, arrives as an ordinary
    // response.
    ASSERT_EQ(bench.Apdu(missing, &response), QV_OK);
    EXPECT_EQ(response, (Bytes{0x6A, 0x82}));
}

// Le 00 asks for 256 bytes: the longest short response, 256 data bytes and the status word,
// comes through the library whole, from the echo and from the 300-byte data file.
TEST_P(FileTest, LeZeroGivesTheWhole258ByteResponse) {
    PoweredBench bench(IfdOf(GetParam()));
    Bytes response;
    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsEcho, app::kEchoMirror, 0, 0x00}, &response), QV_OK);
    ASSERT_EQ(response.size(), 258u);
    EXPECT_EQ(response, Cat(EchoPattern(256), kSwOk));

    const Bytes byAid =
        Cat({app::kCla, app::kInsSelect, app::kSelectByAid, app::kSelectNoData, sizeof app::kAid},
            Bytes(std::begin(app::kAid), std::end(app::kAid)));
    // Each test powers its own bench, so the DF has to be selected again before the data file.
    ASSERT_EQ(bench.Apdu(byAid, &response), QV_OK);
    const Bytes data = {app::kCla, app::kInsSelect, app::kSelectEfInDf, app::kSelectNoData,
                        0x02,      app::kEfData >> 8, app::kEfData & 0xFF};
    ASSERT_EQ(bench.Apdu(data, &response), QV_OK);
    ASSERT_EQ(response, kSwOk);
    // With 300 bytes in the file, a request for 256 can be met in full and draws no 6C.
    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsReadBinary, 0, 0, 0x00}, &response), QV_OK);
    ASSERT_EQ(response.size(), 258u);
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_EQ(response[i], app::DataInitial(i)) << i;
    EXPECT_EQ(Bytes(response.end() - 2, response.end()), kSwOk);
}

INSTANTIATE_TEST_SUITE_P(BothCards, FileTest, ::testing::Values(Protocol::T0, Protocol::T1),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

TEST(T0ResponseTest, GetResponseCollectsWhat61Announced) {
    PoweredBench bench(0);
    Bytes response;
    ASSERT_EQ(bench.Apdu(BuildEcho({4, 40, 40}), &response), QV_OK);
    ASSERT_EQ(response, (Bytes{0x61, 40}));
    // Fewer than held: the rest stays announced.
    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsGetResponse, 0, 0, 10}, &response), QV_OK);
    // Ten of the 40 bytes are taken, so the status is 61 1E, for the 30 left, instead of 90 00.
    EXPECT_EQ(response, Cat(Bytes(EchoData(10)), {0x61, 30}));
    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsGetResponse, 0, 0, 30}, &response), QV_OK);
    // EchoData depends on the index alone, so bytes 10 to 39 are cut from the full pattern;
    // EchoData(30) would start again at index 0.
    Bytes rest = EchoData(40);
    rest.erase(rest.begin(), rest.begin() + 10);
    EXPECT_EQ(response, Cat(rest, kSwOk));
}

TEST(T0ResponseTest, WrongLeIsAnsweredWith6CAndTheRightOneWorks) {
    PoweredBench bench(0);
    Bytes response;
    // P2 fixes the answer at 48 bytes, so Le 16 draws 6C 30, the right length in hex. The caller
    // gets that status as it is and sends the corrected command itself.
    const Bytes wrongLe = {app::kCla, app::kInsEcho, app::kEchoFixed, 48, 16};
    ASSERT_EQ(bench.Apdu(wrongLe, &response), QV_OK);
    ASSERT_EQ(response, (Bytes{0x6C, 48}));
    ASSERT_EQ(bench.Apdu({app::kCla, app::kInsEcho, app::kEchoFixed, 48, 48}, &response), QV_OK);
    EXPECT_EQ(response, Cat(EchoPattern(48), kSwOk));
}

TEST(T1ChainTest, LongResponseArrivesInChainedBlocks) {
    PoweredBench bench(1);
    // The card's I-blocks as they leave the reader: address, PCB, length, ...
    int iBlocks = 0, chained = 0;
    bench.firmware().SetTrace([&](std::uint64_t, std::string_view what, const emu::Bytes& b) {
        // The size check comes first, as b[1] is read after it. A PCB with bit 80 set is an R- or
        // S-block and is not counted; bit 20 is the M bit, so 20 and 60 count as chained, 00 and
        // 40 only as I-blocks.
        if (what != "reader" || b.size() < 3 || (b[1] & 0x80) != 0) return;
        ++iBlocks;
        if (b[1] & 0x20) ++chained;
    });
    Bytes response;
    ASSERT_EQ(bench.Apdu(BuildEcho({4, 255, 255}), &response), QV_OK);
    EXPECT_EQ(response, Cat(EchoData(255), kSwOk));
    // The 255 data bytes and the status word make 257, more than the 254 one block can carry, so
    // at least one block must have M set.
    EXPECT_GT(chained, 0);
    // A last block sent twice would also break this count.
    EXPECT_EQ(iBlocks, chained + 1) << "one last block ends the chain";
}

}  // namespace
}  // namespace qv::integration
