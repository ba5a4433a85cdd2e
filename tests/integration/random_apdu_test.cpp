// A long seeded run of ECHO commands of random case and sizes, every response checked.
#include <random>
#include <tuple>

#include "echo_model.h"

namespace qv::integration {
namespace {

// Sends random ECHO commands through one powered bench and compares each result and response with
// the model's, once per protocol and wire. Because the bench is kept for the whole run, trouble
// left behind by one exchange can show in a later one.
constexpr int kRuns = 1000;

class RandomEchoTest : public ::testing::TestWithParam<std::tuple<Protocol, Wire>> {};

TEST_P(RandomEchoTest, EveryResponseIsTheApplications) {
    const auto [protocol, wire] = GetParam();
    PoweredBench bench(IfdOf(protocol), {}, wire);
    // The fixed seed repeats the same commands on each run with the same standard library, so a
    // reported APDU index can be found again.
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<int> apduCase(1, 4);
    std::uniform_int_distribution<int> lc(1, 255);
    std::uniform_int_distribution<int> le(0, 255);
    int failures = 0;
    // Five failures end the run, so one broken state does not flood the log.
    for (int i = 0; i < kRuns && failures < 5; ++i) {
        EchoCommand c{apduCase(rng), 0, 0};
        // Cases 1 and 2 carry no data and keep Lc 0.
        if (c.apduCase >= 3) c.lc = static_cast<std::size_t>(lc(rng));
        // Le 0 is drawn too; in a short APDU it asks for 256 bytes.
        if (c.apduCase == 2 || c.apduCase == 4) c.le = static_cast<std::uint8_t>(le(rng));
        Bytes response;
        const ResultCode r = bench.Apdu(BuildEcho(c), &response);
        const Bytes expected = ExpectedEcho(protocol, c);
        if (r != QV_OK || response != expected) {
            ++failures;
            ADD_FAILURE() << "APDU " << i << ": case " << c.apduCase << " Lc " << c.lc << " Le "
                          << int(c.le) << " gave " << r << " and " << response.size() << " bytes, "
                          << expected.size() << " expected";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothCardsBothWires, RandomEchoTest,
                         ::testing::Combine(::testing::Values(Protocol::T0, Protocol::T1),
                                            ::testing::Values(Wire::Serial, Wire::Usb)),
                         [](const auto& info) {
                             return std::string(NameOf(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) == Wire::Usb ? "_Usb" : "_Serial");
                         });

}  // namespace
}  // namespace qv::integration
