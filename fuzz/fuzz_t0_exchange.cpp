// Exchange_APDU to a T=0 card with the caller's bytes and length as the fuzzer gives them
// (lengths that disagree with the fifth byte, null, negative, too long) and the reader's
// replies from the fuzzer.
#include <climits>

#include "card_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    using namespace qv::fuzz;
    FuzzInput in(data, size);
    const Wiring wiring = WiringFrom(in);
    const bounds::Line line = wiring.line;
    const std::int32_t ifd = in.Byte() & 1;
    const std::uint8_t mode = in.Byte();
    // The caller's storage holds exactly its bytes; the length it passes may say less (also
    // below zero), or the pointer may be null with any length.
    const sim::Bytes command = in.Take(in.U16() % 1100);
    std::int32_t length = static_cast<std::int32_t>(command.size());
    switch (mode % 4) {
        case 1:
            length -= in.Byte();
            break;
        case 2:
            length = INT_MIN + in.Byte();
            break;
        case 3:
            length = static_cast<std::int32_t>(in.U32());
            break;
        default:
            break;
    }
    const bool nullCommand = mode % 4 == 3;
    const bool nullResponse = (mode & 0x10) != 0;
    const bool nullLength = (mode & 0x20) != 0;

    FuzzBench b(in, line, wiring.receive);
    b.Open();
    if (!PowerUpCard(b, ifd, {0x3B, 0x00}, false)) Fail("a T=0 card powers up");
    const int framesBefore = b.reader.framesHeard;
    b.lib.rs.LastResult = 0x5A5A;

    ExactBuffer apdu = CommandStorage(command);
    ApduOutput out;
    const ResultCode r = TimedApdu(b, "Exchange_APDU_T=0", nullCommand ? nullptr : apdu.data(),
                                   length, nullResponse ? nullptr : out.response.data(),
                                   nullLength ? nullptr : out.Length(), bounds::ExchangeT0Ms(line));
    if (r == QV_NOT_SUPPORTED && b.reader.framesHeard == framesBefore) {
        Check(out.response.All(0xA5), "an unusable APDU hands out nothing");
        Check(out.length.All(0xA5), "an unusable APDU leaves the length alone");
        Check(b.lib.rs.LastResult == 0x5A5A, "an unusable APDU leaves LastResult alone");
        return 0;
    }
    Check(!nullCommand && length >= 4 && length <= static_cast<std::int32_t>(command.size()),
          "only a usable APDU reaches the reader");
    if (nullResponse) Check(out.response.All(0xA5), "no response storage, nothing written");
    if (!nullLength) CheckApduOutput(r, out);
    return 0;
}
