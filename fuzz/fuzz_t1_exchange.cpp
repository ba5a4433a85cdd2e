// Exchange_APDU to a T=1 card: the ATR and every block of the exchange from the fuzzer.
#include "card_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    using namespace qv::fuzz;
    FuzzInput in(data, size);
    // The order of these draws decides what each input byte means; reordering them changes what
    // saved inputs exercise.
    const Wiring wiring = WiringFrom(in);
    const bounds::Line line = wiring.line;
    const std::int32_t ifd = in.Byte() & 1;
    // Asks for 0 to 33 bytes, 33 being the longest ATR: a byte of 40 asks for 6.
    const sim::Bytes atr = in.Take(in.Byte() % 34);
    const sim::Bytes command = in.Take(4 + in.Byte() % 258);
    FuzzBench b(in, line, wiring.receive);
    b.Open();
    // The fuzzer's ATR may be refused, so a failed power-up ends the run without failing it.
    if (!PowerUpCard(b, ifd, atr, true)) return 0;

    ExactBuffer apdu = CommandStorage(command);
    ApduOutput out;
    const ResultCode r =
        TimedApdu(b, "Exchange_APDU_T=1", apdu.data(), static_cast<std::int32_t>(apdu.size()),
                  out.response.data(), out.Length(), bounds::ExchangeT1Ms(line));
    CheckApduOutput(r, out);
    return 0;
}
