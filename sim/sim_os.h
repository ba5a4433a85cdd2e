// SimOs: the Os seam over simulated devices and a virtual clock, for tests and tools.
// A whole open with its waits runs in microseconds of real time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hex.h"
#include "os/os.h"
#include "peer.h"

namespace qv::sim {

struct TimedBytes {
    std::uint64_t atUs;
    Bytes bytes;
};

class SimOs;

// Tells the time-outs a host chose from those a frame-complete receive sets for its own reads:
// the receive bounds each read with a read total and no multiplier, and then puts the host's
// time-outs back. A log of the host's time-outs leaves out both.
class HostTimeouts {
  public:
    // Whether a write of these time-outs is the host's choice; call once for every write.
    bool Chosen(const CommTimeouts& t) {
        const bool bound = t.ReadTotalTimeoutMultiplier == 0;
        const bool chosen = !bound && !restoreDue_;
        restoreDue_ = bound;
        return chosen;
    }

  private:
    bool restoreDue_ = false;
};

// A serial port: line settings, the five time-outs, a receive queue of timed bytes, and the
// faults a test can ask for.
class SerialDevice : public PeerOutput {
  public:
    SerialDevice(SimOs& os, Peer* peer) : os_(os), peer_(peer) {}

    void Send(std::uint64_t atUs, const std::uint8_t* data, std::size_t n) override;

    // Faults.
    bool failOpen = false;
    bool failGetState = false;
    bool failSetState = false;
    bool failGetTimeouts = false;
    bool failSetTimeouts = false;
    std::uint32_t timeoutsBeforeFail = 0;  // with failSetTimeouts: so many writes succeed first
    bool failClearCommError = false;
    // The next read fails and leaves these error flags pending (0: no fault).
    std::uint32_t failNextReadFlags = 0;
    bool failNextRead = false;
    std::uint32_t readsBeforeFail = 0;  // with failNextRead: so many reads succeed first
    bool failEveryRead = false;     // every read takes its bytes garbled: failNextReadFlags
    std::uint32_t heardAsBaud = 0;  // the rate the peer hears the host at (0: the host's own)
    bool gone = false;              // unplugged: every call on the port fails

    // What the host did.
    LineSettings settings{1200, 7, 2, 2, 0x5A};  // a port left with other settings
    CommTimeouts timeouts{};
    // Every read-total constant the host chose, in order (see HostTimeouts).
    std::vector<std::uint32_t> readConstantsSet;
    HostTimeouts hostTimeouts;
    std::uint32_t inQueue = 0, outQueue = 0;
    std::vector<TimedBytes> writes;
    std::vector<std::uint32_t> purges;
    int opens = 0, closes = 0, clearErrors = 0, setTimeoutsCalls = 0;
    std::uint32_t lastShareMode = 0, lastFlags = 0;
    std::vector<std::uint32_t> baudHistory;  // every rate written with SetCommState

    bool open = false;
    std::uint32_t pendingErrors = 0;

    // Receive queue, in arrival order.
    std::deque<std::pair<std::uint64_t, std::uint8_t>> rx;
    std::uint64_t rxLineFreeUs = 0;

    void Attach(Peer* peer) { peer_ = peer; }
    bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read);
    bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t* written);
    void Purge(std::uint32_t flags);

  private:
    std::uint64_t ByteUs() const;
    SimOs& os_;
    Peer* peer_;
};

// A USB reader's device file: one packet per read and per write, a read time-out set by the
// driver's I/O control.
class UsbDevice : public PeerOutput {
  public:
    UsbDevice(SimOs& os, Peer* peer) : os_(os), peer_(peer) {}

    // A frame from the peer, cut into packets as the driver delivers them.
    void Send(std::uint64_t atUs, const std::uint8_t* data, std::size_t n) override;
    // A packet exactly as a test lays it out.
    void QueuePacket(std::uint64_t atUs, Bytes packet) { rx.push_back({atUs, std::move(packet)}); }

    // Faults.
    bool failOpen = false;
    bool failNextRead = false;
    bool failNextWrite = false;
    bool shortNextWrite = false;  // the next write reports one byte less than given
    bool failIoctl = false;
    bool timeoutFailsRead = false;  // a read time-out fails the read instead of giving 0 bytes
    bool failEveryRead = false;
    bool gone = false;  // unplugged: every call on the device fails

    // What the host did.
    std::vector<TimedBytes> packetsWritten;
    std::vector<TimedBytes> framesWritten;  // reassembled from the packets
    std::vector<std::uint32_t> timeoutsSet;
    std::uint32_t readTimeoutMs = 1000;
    std::uint32_t lastShareMode = 0, lastFlags = 0;
    int opens = 0, closes = 0;
    bool open = false;

    std::deque<TimedBytes> rx;

    void Attach(Peer* peer) { peer_ = peer; }
    bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read);
    bool Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t* written);

  private:
    SimOs& os_;
    Peer* peer_;
    Bytes assembling_;
};

class SimOs : public Os {
  public:
    SimOs() = default;
    ~SimOs() override = default;

    // Devices plug in behind the device paths the library opens ("COM1",
    // "\\.\QvUsbReader-0"); a device without a peer stays silent.
    SerialDevice& AddSerial(const std::string& path, Peer* peer = nullptr);
    UsbDevice& AddUsb(const std::string& path, Peer* peer = nullptr);

    std::uint64_t NowUs() const { return nowUs_; }
    std::uint64_t NowMs() const { return nowUs_ / 1000; }
    void AdvanceUs(std::uint64_t us) { nowUs_ += us; }
    void AdvanceTo(std::uint64_t us) {
        if (us > nowUs_) nowUs_ = us;
    }

    // The "Windows directory" and the files in it live in memory, with the same profile
    // semantics as on Linux: no SimOs touches the disk, so any number of them run at once.
    const std::string& WindowsDir() const { return windowsDir_; }
    std::string SettingsFile() const { return windowsDir_ + "/tarvo50.ini"; }
    // A file's text by its path ('\\' and '/' alike); "" when there is none.
    bool HasFile(const std::string& path) const;
    std::string FileText(const std::string& path) const;
    void SetFileText(const std::string& path, std::string text);
    std::string SettingsText() const { return FileText(SettingsFile()); }
    void SetSettingsText(std::string text) { SetFileText(SettingsFile(), std::move(text)); }
    int closeHandleCalls = 0;
    int profileReads = 0, profileWrites = 0;
    bool failWindowsDirectory = false;
    bool failProfileWrites = false;  // a directory that cannot be written, a full disk

    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creation, std::uint32_t flagsAndAttributes) override;
    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool GetCommState(Handle h, LineSettings* settings) override;
    bool SetCommState(Handle h, const LineSettings& settings) override;
    bool GetCommTimeouts(Handle h, CommTimeouts* timeouts) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool PurgeComm(Handle h, std::uint32_t flags) override;
    bool ClearCommError(Handle h, std::uint32_t* errors) override;
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(Handle h) override;
    bool DeviceIoControl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* returned) override;
    std::uint32_t GetPrivateProfileIntA(const char* section, const char* key,
                                        std::int32_t defaultValue, const char* path) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* path) override;
    std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override;
    std::uint32_t ClockMs() override;
    // Lets the virtual time pass; counted so that a test sees the library wait by sleeping.
    void Sleep(std::uint32_t milliseconds) override;
    std::vector<std::uint32_t> sleeps;

  private:
    struct Entry {
        SerialDevice* serial = nullptr;
        UsbDevice* usb = nullptr;
    };
    // The device behind a handle; null for an unknown handle or an unplugged device.
    Entry* Find(Handle h);

    std::uint64_t nowUs_ = 0;
    std::string windowsDir_ = "/qvsim-windows";
    std::map<std::string, std::string> files_;
    std::map<std::string, std::unique_ptr<SerialDevice>> serials_;
    std::map<std::string, std::unique_ptr<UsbDevice>> usbs_;
    std::map<Handle, Entry> handles_;
    Handle nextHandle_ = 0x100;
};

}  // namespace qv::sim
