#include <cstdio>

#include "responder.h"

namespace qv::simtool {

namespace {

class EmulatorResponder : public Responder {
  public:
    explicit EmulatorResponder(const Options& o) : fw_(o.firmware) {
        if (o.trace) {
            fw_.SetTrace([](std::uint64_t at, std::string_view what, const qv::emu::Bytes& b) {
                std::fprintf(stderr, "%12.3f ms  %-8.*s %s\n", static_cast<double>(at) / 1000.0,
                             static_cast<int>(what.size()), what.data(),
                             qv::emu::ToHex(b).c_str());
            });
        }
    }
    std::vector<qv::emu::Burst> OnHostBytes(std::uint64_t atUs, const std::uint8_t* data,
                                            std::size_t n, std::uint32_t hostBaud) override {
        return fw_.OnHostBytes(atUs, data, n, hostBaud);
    }
    std::uint32_t LineBaud(std::uint64_t atUs) const override { return fw_.LineBaud(atUs); }
    bool RawPackets() const override { return false; }
    void OnCardSignal(int slot) override {
        fw_.SetPresent(slot, !fw_.Present(slot));
        std::fprintf(stderr, "qvreader-sim: slot %d %s\n", slot,
                     fw_.Present(slot) ? "holds its card again" : "is empty");
    }
    bool Done() const override { return false; }
    int Finish() override { return 0; }

  private:
    qv::emu::Firmware fw_;
};

}  // namespace

std::unique_ptr<Responder> Make_Emulator(const Options& o) {
    return std::make_unique<EmulatorResponder>(o);
}

}  // namespace qv::simtool
