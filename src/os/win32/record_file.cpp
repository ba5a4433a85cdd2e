// The recording's file on Windows: made afresh, written with the C library, timed by the
// performance counter. A port's device is its own name there.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/record/open_recording.h"

namespace qv {

namespace {

// Owns the open file from construction until its destructor closes it, and keeps the text of the
// last write failure for Why.
class FileSink : public RecordingSink {
  public:
    FileSink(std::FILE* file, const char* name) : file_(file), name_(name) {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        // Never 0, because NowUs divides by it.
        frequency_ = f.QuadPart > 0 ? static_cast<std::uint64_t>(f.QuadPart) : 1;
    }
    ~FileSink() override { std::fclose(file_); }

    // The flush belongs to success: text counts as written only once it has left the C library's
    // buffer.
    bool Write(const char* text, std::size_t n) override {
        if (std::fwrite(text, 1, n, file_) == n && std::fflush(file_) == 0) return true;
        why_ = std::strerror(errno);
        return false;
    }
    std::uint64_t NowUs() override {
        LARGE_INTEGER c{};
        ::QueryPerformanceCounter(&c);
        const auto ticks = static_cast<std::uint64_t>(c.QuadPart);
        // Whole seconds and the remainder are scaled apart to keep the products small. At
        // 10,000,000 ticks a second, 25,000,015 ticks give 2,000,000 + 500,001 = 2,500,001.
        return ticks / frequency_ * 1'000'000u + ticks % frequency_ * 1'000'000u / frequency_;
    }
    bool DeviceOf(const char* portName, char* out, std::size_t size) override {
        std::snprintf(out, size, "%s", portName);
        return true;
    }
    const char* Name() const override { return name_.c_str(); }
    const char* Why() const override { return why_.c_str(); }

  private:
    std::FILE* file_;
    std::string name_;
    std::uint64_t frequency_ = 1;
    std::string why_;
};

}  // namespace

// An existing file at path is emptied. When it cannot be opened, the result is null and *why,
// which must not be null, holds the reason.
std::unique_ptr<RecordingOs> Open_Recording(Os& inner, const char* path,
                                            const RecordingFacts& facts, std::string* why) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        *why = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<SinkRecordingOs<FileSink>>(inner, facts, file, path);
}

}  // namespace qv
