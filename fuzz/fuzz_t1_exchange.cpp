// Exchange_APDU to a T=1 card: the ATR and every block of the exchange from the fuzzer.
#include "card_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    using namespace qv::fuzz;
    FuzzInput in(data, size);
    const bounds::Line line = (in.Byte() & 1) ? bounds::Line::Usb : bounds::Line::Serial;
    const std::int32_t ifd = in.Byte() & 1;
    const sim::Bytes atr = in.Take(in.Byte() % 34);
    const sim::Bytes command = in.Take(4 + in.Byte() % 258);
    FuzzBench b(in, line);
    b.Open();
    if (!PowerUpCard(b, ifd, atr, true)) return 0;

    ExactBuffer apdu(command.size(), 0);
    std::copy(command.begin(), command.end(), apdu.data());
    ApduOutput out;
    const ResultCode r = b.Timed(
        "Exchange_APDU_T=1",
        [&] {
            return Exchange_APDU(b.lib, apdu.data(), static_cast<std::int32_t>(apdu.size()),
                                 out.response.data(), out.Length());
        },
        [&] { return bounds::ExchangeT1Ms(line); });
    CheckApduOutput(r, out);
    return 0;
}
