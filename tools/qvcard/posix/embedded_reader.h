// The reader emulator inside qvcard, on a pseudo-terminal: the library reaches it through the
// real serial path, as it would a reader on a COM port.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace qv::emu {
class Firmware;
struct FirmwareConfig;
}  // namespace qv::emu

namespace qvcard {

class EmbeddedReader {
  public:
    EmbeddedReader();
    ~EmbeddedReader();
    // Starts the emulator; slavePath receives the pseudo-terminal the host is to open.
    bool Start(const qv::emu::FirmwareConfig& config, std::string* slavePath, std::string* error);
    void Stop();

  private:
    void Serve();
    std::unique_ptr<qv::emu::Firmware> firmware_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qvcard
