// A slot's card that is a vicc process (vsmartcard's virtual card), reached over vpcd's socket
// protocol with the emulator as the reader side: it listens on a loopback TCP port and vicc
// connects to it. Each message is a two-byte big-endian length and that many bytes; a one-byte
// message from the reader is a control: 0 power off, 1 power on, 2 reset, 4 send the ATR.
//
// Every wait for vicc is bounded. A vicc that does not answer within the bound is taken for a
// mute card and let go (its late answer would otherwise pass for the next one's); the slot is
// empty until a vicc connects again. One vicc at a time: a second connection is refused.
#pragma once

#include <cstdint>
#include <string>

#include "external_card.h"

namespace qv::simtool {

class ViccCard final : public qv::emu::ExternalCard {
  public:
    // vpcd's own ports: 35963 for its first reader, 35964 for the second.
    static constexpr std::uint16_t kFirstPort = 35963;
    static constexpr std::uint64_t kDefaultWaitMs = 1000;

    ViccCard(int slot, std::uint16_t port, std::uint64_t waitMs)
        : slot_(slot), port_(port), waitMs_(waitMs) {}
    ~ViccCard();
    ViccCard(const ViccCard&) = delete;
    ViccCard& operator=(const ViccCard&) = delete;

    // Listens on 127.0.0.1 at the port (0: one the system picks, which Port() then gives).
    bool Listen(std::string* error);
    std::uint16_t Port() const { return port_; }
    int Listener() const { return listen_; }
    int Connection() const { return conn_; }
    bool Connected() const { return conn_ >= 0; }
    // The listener is readable: takes vicc's connection, or refuses a second one.
    void Accept();
    // The connection is readable while no answer is awaited: vicc has gone, or broke the
    // protocol by speaking unasked; either way it is let go.
    void OnIdleReadable();

    bool PowerUp(qv::emu::Bytes* atr) override;
    void PowerDown() override;
    bool Transmit(const qv::emu::Bytes& command, qv::emu::Bytes* response) override;

  private:
    bool Send(const qv::emu::Bytes& message, std::uint64_t deadlineUs);
    bool Receive(qv::emu::Bytes* message, std::uint64_t deadlineUs);
    bool ReadExactly(std::uint8_t* to, std::size_t n, std::uint64_t deadlineUs);
    std::uint64_t Deadline() const;
    void Drop(const char* why);

    int slot_;
    std::uint16_t port_;
    std::uint64_t waitMs_;
    int listen_ = -1;
    int conn_ = -1;
    bool powered_ = false;
};

}  // namespace qv::simtool
