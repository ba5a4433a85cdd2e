// Power-up on either slot with every reply from the fuzzer (the ATR, the activate reply, the
// memory card's identification, the reader information), then card presence and power-down.
#include <cstring>

#include "card_start.h"

namespace qv::fuzz {
namespace {

struct PowerUpOutcome {
    ResultCode result;
    std::int32_t length;
    std::uint8_t answer[kAtrBufferSize];
};

// The whole run once, with the answer storage filled with `fill` beforehand.
PowerUpOutcome Run(const std::uint8_t* data, std::size_t size, std::uint8_t fill) {
    FuzzInput in(data, size);
    const Wiring wiring = WiringFrom(in);
    const bounds::Line line = wiring.line;
    const std::int32_t ifd = in.Byte() & 3;
    FuzzBench b(in, line, wiring.receive);
    b.Open();
    Check(Set_IFD(b.lib, ifd) == QV_OK, "Set_IFD");

    ExactBuffer answer(kAtrBufferSize, fill);
    ExactBuffer length(sizeof(std::int32_t), fill);
    auto* answerLength = reinterpret_cast<std::int32_t*>(length.data());
    PowerUpOutcome o{};
    o.result = b.Timed(
        "ICC_Power_Up", [&] { return ICC_Power_Up(b.lib, answer.data(), answerLength); },
        [&] { return bounds::PowerUpMs(line, b.lib.rs.ResponseTimeoutMs); });
    CheckResponseTimeout(b.lib);
    o.length = *answerLength;
    Check(o.length >= 0 && o.length <= kAtrBufferSize, "answer length within the answer");
    std::memcpy(o.answer, answer.data(), kAtrBufferSize);

    ExactBuffer present(1, 0xA5);
    const ResultCode status = b.Timed(
        "Check_Card_Insert", [&] { return Check_Card_Insert(b.lib, present.data()); },
        [&] { return bounds::CheckCardInsertMs(line); });
    if (status == QV_OK)
        Check(present.data()[0] <= 1, "presence is 0 or 1");
    else
        Check(present.All(0xA5), "a failed presence query leaves the byte alone");

    b.Timed(
        "ICC_Power_Down", [&] { return ICC_Power_Down(b.lib); },
        [&] { return bounds::PowerDownMs(line); });
    return o;
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv::fuzz;
    // The same bytes give the same run: what differs between a run over zeros and one over
    // ones was never written, and the answer holds exactly the bytes its length counts.
    const PowerUpOutcome zeros = Run(data, size, 0x00);
    const PowerUpOutcome ones = Run(data, size, 0xFF);
    Check(zeros.result == ones.result && zeros.length == ones.length, "the run repeats");
    Check(std::memcmp(zeros.answer, ones.answer, static_cast<std::size_t>(zeros.length)) == 0,
          "every byte the answer length counts was written");
    return 0;
}
