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

}  // namespace
}  // namespace qv::integration
