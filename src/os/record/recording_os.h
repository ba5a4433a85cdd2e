// An Os that passes every call through and writes the wire as it happened into a recording:
// each frame the host writes, each reply as the host read it (junk, a cut frame and bytes
// that are no frame included), each USB packet, each silence that ended in a read time-out and
// each failed read, with its time and the line's rate (the format: os/record/wire_text.h).
//
// It works in fixed buffers and leaves the file to its sink: lines are kept until an exchange
// ends (a whole reply, a silence, a failed read, a port closed) and then written at once. A
// sink that fails is reported once on standard error and the recording stops; no call's result
// ever changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/forwarding_os.h"

namespace qv {

// Where a recording goes, and what only the platform knows.
class RecordingSink {
  public:
    virtual ~RecordingSink() = default;
    // Writes the text out; false when not all of it could be written.
    virtual bool Write(const char* text, std::size_t n) = 0;
    // A monotonic clock in microseconds.
    virtual std::uint64_t NowUs() = 0;
    // The device a port name leads to on this machine, NUL-terminated into out; false when
    // there is none to name.
    virtual bool DeviceOf(const char* portName, char* out, std::size_t size) = 0;
    // The recording's name and why its last write failed, for the one report.
    virtual const char* Name() const = 0;
    virtual const char* Why() const = 0;
};

// What the recording's comments tell besides the wire.
struct RecordingFacts {
    const char* Version = "";
    // The speed settings file, as a path appended to the Windows directory, and its section.
    const char* SettingsFile = "";
    const char* SettingsSection = "";
    // The device to name for every port, where the host has chosen it itself; nullptr: the one
    // the sink finds for the port's name.
    const char* Device = nullptr;
};

// Says once on standard error that a recording cannot be made, and that the calls go on.
void Report_Unrecorded(const char* path, const char* why);

class RecordingOs : public ForwardingOs {
  public:
    RecordingOs(Os& inner, RecordingSink& sink, const RecordingFacts& facts);
    ~RecordingOs() override;
    RecordingOs(const RecordingOs&) = delete;
    RecordingOs& operator=(const RecordingOs&) = delete;

    Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creation, std::uint32_t flagsAndAttributes) override;
    bool SetCommState(Handle h, const LineSettings& settings) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool PurgeComm(Handle h, std::uint32_t flags) override;
    bool ClearCommError(Handle h, std::uint32_t* errors) override;
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override;
    bool CloseHandle(Handle h) override;
    std::uint32_t GetPrivateProfileIntA(const char* section, const char* key,
                                        std::int32_t defaultValue, const char* path) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* path) override;

    // Writes out what is kept; false once the recording has stopped on a failed write.
    bool Flush();
    bool Stopped() const { return stopped_; }

    // The longest reply kept as one line: more than a reply the library reads at once.
    static constexpr std::size_t kPendingSize = 600;

  private:
    struct Port {
        Handle H = kNullHandle;
        bool Usb = false;
        std::uint32_t Rate = 0;
        CommTimeouts Timeouts{};
        char Name[32] = {};
    };
    static constexpr std::size_t kPorts = 8;
    static constexpr std::size_t kTextSize = 16384;
    // A line of the longest reply, or a comment with the longest name, fits.
    static constexpr std::size_t kLongestLine = 3 * kPendingSize + 600;

    Port* Find(Handle h);
    std::uint64_t Now();
    std::uint64_t ByteUs(const Port& p) const;
    std::uint64_t Arrival(const Port& p, std::uint64_t called, std::uint64_t returned,
                          std::uint32_t got, std::uint32_t count) const;
    void Use_Port(Port& p);
    void Serial_Bytes(Port& p, const std::uint8_t* bytes, std::uint32_t n, std::uint64_t at);
    void Split_Frames(Port& p);
    void End_Reply();
    void End_Failed_Read(const std::uint32_t* errors);
    void Opened(const char* path, Handle h);

    // Text.
    void Room();
    void Put(const char* s);
    void Put_Char(char c);
    void Put_Number(std::uint64_t v);
    void Put_Hex(const std::uint8_t* bytes, std::size_t n);
    void Put_Name(const char* s);
    void Begin(char direction, std::uint64_t us, const Port& p);
    void Bytes_Line(char direction, std::uint64_t us, const Port& p, const std::uint8_t* bytes,
                    std::size_t n);
    void Word_Line(std::uint64_t us, const Port& p, const char* word);

    RecordingSink& sink_;
    RecordingFacts facts_;
    bool stopped_ = false;
    bool started_ = false;
    std::uint64_t startUs_ = 0;
    Port ports_[kPorts];
    Handle lineHandle_ = kNullHandle;  // the port the lines are of

    // The reply being read: bytes not yet on a line, the time the first of them arrived.
    std::uint8_t pending_[kPendingSize];
    std::size_t pendingCount_ = 0;
    std::uint64_t pendingUs_ = 0;
    Handle pendingHandle_ = kNullHandle;
    std::uint8_t expectedStart_ = 0x0F;  // the reply address of the host's last frame
    bool awaiting_ = false;              // no whole reply yet since the host's last frame
    std::uint64_t floorUs_ = 0;          // no reply byte can have arrived before this
    bool readFailed_ = false;            // a read failed; its flags come with ClearCommError
    std::uint64_t failedUs_ = 0;
    Handle failedHandle_ = kNullHandle;

    char text_[kTextSize];
    std::size_t used_ = 0;
};

// A recording Os that owns its sink, made before the Os that writes into it and gone after it.
template <class Sink>
struct OwnedSink {
    template <class... Args>
    explicit OwnedSink(Args&&... args) : ownSink(static_cast<Args&&>(args)...) {}
    Sink ownSink;
};

template <class Sink>
class SinkRecordingOs : private OwnedSink<Sink>, public RecordingOs {
  public:
    template <class... Args>
    SinkRecordingOs(Os& inner, const RecordingFacts& facts, Args&&... args)
        : OwnedSink<Sink>(static_cast<Args&&>(args)...),
          RecordingOs(inner, this->ownSink, facts) {}
};

}  // namespace qv
