#include <cstdio>

#include "pcsc_card.h"
#include "responder.h"
#include "vicc_card.h"

namespace qv::simtool {

namespace {

// The cards outside the emulator, by slot.
struct OutsideCards {
    std::unique_ptr<ViccCard> vicc[2];
    std::unique_ptr<PcscCard> pcsc[2];
};

// Whether each slot holds its card, as the firmware is told: a person's hand (SIGUSR1 and
// SIGUSR2), for a vicc slot whether vicc is connected, for a PC/SC slot whether its reader
// holds a card. Told on a change only, so that a removal fault keeps its window.
class Presence {
  public:
    Presence(qv::emu::Firmware& fw, const OutsideCards& cards) : fw_(fw), cards_(cards) {
        Update();
    }
    void Toggle(int slot) {
        hand_[slot - 1] = !hand_[slot - 1];
        std::fprintf(stderr, "qvreader-sim: slot %d %s\n", slot,
                     hand_[slot - 1] ? "holds its card again" : "is empty");
        Update();
    }
    void Update() {
        for (int i = 0; i < 2; ++i) {
            const bool in = hand_[i] && (!cards_.vicc[i] || cards_.vicc[i]->Connected()) &&
                            (!cards_.pcsc[i] || cards_.pcsc[i]->Present());
            if (in != told_[i]) fw_.SetPresent(i + 1, in);
            told_[i] = in;
        }
    }

  private:
    qv::emu::Firmware& fw_;
    const OutsideCards& cards_;
    bool hand_[2] = {true, true};
    bool told_[2] = {true, true};
};

class EmulatorResponder : public Responder {
  public:
    // The vicc cards listen already, the PC/SC cards have reached pcscd; the firmware is told
    // of them.
    EmulatorResponder(const Options& o, OutsideCards cards)
        : cards_(std::move(cards)), fw_(Config(o)), presence_(fw_, cards_) {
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
        // A card taken out of its PC/SC reader is missed before the host's frame is answered.
        presence_.Update();
        return fw_.OnHostBytes(atUs, data, n, hostBaud);
    }
    std::uint32_t LineBaud(std::uint64_t atUs) const override { return fw_.LineBaud(atUs); }
    bool RawPackets() const override { return false; }
    void OnCardSignal(int slot) override { presence_.Toggle(slot); }
    void Watch(std::vector<pollfd>& fds) override {
        for (const auto& v : cards_.vicc) {
            if (!v) continue;
            fds.push_back({v->Listener(), POLLIN, 0});
            if (v->Connected()) fds.push_back({v->Connection(), POLLIN, 0});
        }
    }
    void OnReady(const std::vector<pollfd>& fds, std::size_t from) override {
        for (std::size_t i = from; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            for (const auto& v : cards_.vicc) {
                if (v && fds[i].fd == v->Listener()) v->Accept();
                if (v && fds[i].fd == v->Connection()) v->OnIdleReadable();
            }
        }
        presence_.Update();
    }
    // A vicc let go while the firmware talked to it leaves its slot empty.
    void AfterTurn() override { presence_.Update(); }
    bool Done() const override { return false; }
    int Finish() override { return 0; }

  private:
    qv::emu::FirmwareConfig Config(const Options& o) const {
        qv::emu::FirmwareConfig c = o.firmware;
        for (int i = 0; i < 2; ++i) {
            if (cards_.vicc[i]) c.cards[i].external = cards_.vicc[i].get();
            if (cards_.pcsc[i]) c.cards[i].external = cards_.pcsc[i].get();
        }
        return c;
    }

    OutsideCards cards_;
    qv::emu::Firmware fw_;
    Presence presence_;
};

}  // namespace

std::unique_ptr<Responder> Make_Emulator(const Options& o, std::string* error) {
    OutsideCards cards;
    for (int i = 0; i < 2; ++i) {
        if (o.pcsc[i].used) {
            cards.pcsc[i] = std::make_unique<PcscCard>(i + 1, o.pcsc[i].reader);
            if (!cards.pcsc[i]->Open(error)) return nullptr;
        }
        if (!o.vicc[i].used) continue;
        auto& vicc = cards.vicc[i];
        vicc = std::make_unique<ViccCard>(i + 1, o.vicc[i].port, o.viccWaitMs);
        if (!vicc->Listen(error)) return nullptr;
        std::fprintf(stderr, "qvreader-sim: slot %d waits for vicc on 127.0.0.1 port %u\n", i + 1,
                     static_cast<unsigned>(vicc->Port()));
    }
    return std::make_unique<EmulatorResponder>(o, std::move(cards));
}

}  // namespace qv::simtool
