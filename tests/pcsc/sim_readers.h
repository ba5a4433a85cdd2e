// The driver's entry points over readers on SimOs: each port name (COM1 to COM4) has a SimOs
// of its own with the emulator behind it, so that readers driven from two threads share
// nothing but the driver itself. Reads on a port can be held in real time, as a silent
// device holds its caller, until the test lets them go.
#pragma once

#include <pcsclite.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator_peer.h"
#include "ifd_api.h"
#include "os/forwarding_os.h"
#include "sim_os.h"

namespace qv::pcsc::test {

using Bytes = std::vector<std::uint8_t>;

// An Os over a SimOs whose reads can be held: the read after so many more waits until the
// test releases it.
class GateOs : public ForwardingOs {
  public:
    explicit GateOs(Os& inner) : ForwardingOs(inner) {}
    ~GateOs() override { Release(); }

    void HoldAfter(int reads);
    // Waits at most `limit` of real time for a read to be held; false when none was.
    bool WaitHeld(std::chrono::milliseconds limit);
    void Release();

    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;

  private:
    std::mutex m_;
    std::condition_variable changed_;
    int left_ = -1;  // reads before the one held; -1: none is held
    bool held_ = false;
    bool released_ = false;
};

// One port of the machine: its own SimOs, the emulator (or nothing: a device that never
// answers) behind it, the gate in front.
struct SimPort {
    explicit SimPort(const std::string& name, emu::FirmwareConfig config, bool answers);
    sim::SimOs os;
    emu::EmulatorPeer peer;
    sim::SerialDevice& device;
    GateOs gate{os};
};

// Installs itself as the table's reader maker; at the end closes every channel opened
// through it and gives the table its native maker back.
class SimMachine {
  public:
    SimMachine();
    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    // Before any channel opens on it.
    SimPort& Add(const std::string& portName, emu::FirmwareConfig config = {}, bool answers = true);

    // IFDHCreateChannelByName, the channel remembered for the end.
    RESPONSECODE Open(DWORD lun, const char* deviceName);
    void Close_All();

  private:
    std::map<std::string, std::unique_ptr<SimPort>> ports_;
    std::mutex openedLock_;
    std::vector<DWORD> opened_;
};

// Lun of a reader id and a slot counted from 1.
inline DWORD Lun(std::uint32_t reader, int slot) {
    return (DWORD{reader} << 16) | static_cast<DWORD>(slot - 1);
}

// The entry points with the caller's buffers laid out as pcscd lays them out.
RESPONSECODE Power(DWORD lun, DWORD action, Bytes* atr = nullptr);
RESPONSECODE Transmit(DWORD lun, const Bytes& apdu, Bytes* response, DWORD room = 600);
RESPONSECODE Capability(DWORD lun, DWORD tag, Bytes* value, DWORD room = 64);

// Every line the driver logged since the last Clear_Log.
std::vector<std::string> Logged();
void Clear_Log();
void Keep_Log_Line(const char* line);

}  // namespace qv::pcsc::test
