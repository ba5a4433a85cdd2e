/*
 * Runs the driver's IFDH entry points over simulated ports and collects what the driver logs.
 * SimMachine installs a reader maker, so a channel opened by port name gets a Reader whose reads
 * pass through that port's GateOs before reaching its SimOs. A port must therefore be added before
 * a channel opens on it. The log is one list shared by all threads under its own lock.
 */
#include "sim_readers.h"

#include <cstdarg>
#include <cstdio>

#include "pcsc_reader.h"
#include "reader_table.h"

namespace qv::pcsc::test {

namespace {

// A function-local static is built on first use, so a line logged during static initialisation
// still finds its lock.
std::mutex& Log_Lock() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& Log_Lines() {
    static std::vector<std::string> lines;
    return lines;
}

}  // namespace

void Keep_Log_Line(const char* line) {
    std::lock_guard<std::mutex> lock(Log_Lock());
    Log_Lines().emplace_back(line);
}

std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> lock(Log_Lock());
    return Log_Lines();
}

void Clear_Log() {
    std::lock_guard<std::mutex> lock(Log_Lock());
    Log_Lines().clear();
}

void GateOs::HoldAfter(int reads) {
    std::lock_guard<std::mutex> lock(m_);
    left_ = reads;
    // Clearing released_ makes the next hold wait even if an earlier one was let go.
    held_ = released_ = false;
}

bool GateOs::WaitHeld(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_);
    // The predicate is tested first, so a read held before this call counts at once.
    return changed_.wait_for(lock, limit, [&] { return held_; });
}

void GateOs::Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    changed_.notify_all();
}

bool GateOs::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    {
        std::unique_lock<std::mutex> lock(m_);
        // After HoldAfter(1), the first read takes left_ from 1 to 0 and passes; the second finds
        // 0 and waits. Once released, left_ is -1 and later reads pass.
        if (left_ == 0) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            left_ = -1;
        } else if (left_ > 0) {
            --left_;
        }
    }
    // Forwarded with m_ unlocked, so a slow inner read cannot block the gate's other methods.
    return ForwardingOs::ReadFile(h, buffer, count, read);
}

SimPort::SimPort(const std::string& name, emu::FirmwareConfig config, bool answers)
    : peer(std::move(config)), device(os.AddSerial(name, answers ? &peer : nullptr)) {}

SimMachine::SimMachine() {
    Set_Reader_Maker([this](std::uint32_t id, const ReaderAddress& address) {
        SimPort& port = *ports_.at(address.PortName);
        return std::make_shared<Reader>(id, address, port.gate);
    });
}

SimMachine::~SimMachine() {
    // Must come while ports_ still exists, since the open readers were made over its gates.
    Close_All();
    Set_Reader_Maker(nullptr);
}

SimPort& SimMachine::Add(const std::string& portName, emu::FirmwareConfig config, bool answers) {
    auto& port = ports_[portName];
    port = std::make_unique<SimPort>(portName, std::move(config), answers);
    return *port;
}

RESPONSECODE SimMachine::Open(DWORD lun, const char* deviceName) {
    const RESPONSECODE r = IFDHCreateChannelByName(lun, const_cast<LPSTR>(deviceName));
    // Locked only after the open returns, so a held open does not stop another thread's.
    std::lock_guard<std::mutex> lock(openedLock_);
    // Remembered even when the open failed.
    opened_.push_back(lun);
    return r;
}

void SimMachine::Close_All() {
    std::vector<DWORD> luns;
    {
        std::lock_guard<std::mutex> lock(openedLock_);
        // Emptying the list under the lock means a second Close_All closes nothing twice.
        luns.swap(opened_);
    }
    for (DWORD lun : luns)
        IFDHCloseChannel(lun);
}

RESPONSECODE Power(DWORD lun, DWORD action, Bytes* atr) {
    UCHAR buffer[MAX_ATR_SIZE] = {};
    DWORD length = sizeof buffer;
    const RESPONSECODE r = IFDHPowerICC(lun, action, buffer, &length);
    if (atr) atr->assign(buffer, buffer + (length <= sizeof buffer ? length : 0));
    return r;
}

RESPONSECODE Transmit(DWORD lun, const Bytes& apdu, Bytes* response, DWORD room) {
    std::vector<UCHAR> buffer(room);
    DWORD length = room;
    SCARD_IO_HEADER pci{};
    const RESPONSECODE r =
        IFDHTransmitToICC(lun, pci, const_cast<PUCHAR>(apdu.data()),
                          static_cast<DWORD>(apdu.size()), buffer.data(), &length, nullptr);
    // A reported length above room yields an empty response instead of reading past the buffer.
    response->assign(buffer.begin(), buffer.begin() + (length <= room ? length : 0));
    return r;
}

RESPONSECODE Capability(DWORD lun, DWORD tag, Bytes* value, DWORD room) {
    std::vector<UCHAR> buffer(room);
    DWORD length = room;
    const RESPONSECODE r = IFDHGetCapabilities(lun, tag, &length, buffer.data());
    value->assign(buffer.begin(), buffer.begin() + (length <= room ? length : 0));
    return r;
}

}  // namespace qv::pcsc::test

// pcscd's log function, which the driver calls where it finds one: each line is kept for the
// tests to read, and shown.
extern "C" void log_msg(const int, const char* fmt, ...) {
    char line[1024];
    va_list args;
    va_start(args, fmt);
    // Longer lines are cut to 1023 characters plus the terminator.
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", line);
    qv::pcsc::test::Keep_Log_Line(line);
}
