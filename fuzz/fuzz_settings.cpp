// The settings file's reader and writer: any file content, section, key and value. A write
// that succeeds reads back as written and leaves every other line as it was; one that fails
// leaves the file as it was; a read never fails.
#include <string>

#include "checks.h"
#include "fuzz_input.h"
#include "os/posix/profile_text.h"
#include "sim_os.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv;
    using namespace qv::fuzz;
    FuzzInput in(data, size);
    const std::string content = in.Text(in.U16() % 2048);
    // The names and value as C strings: an embedded NUL ends them.
    const std::string section = in.Text(in.Byte() % 24).c_str();
    const std::string key = in.Text(in.Byte() % 24).c_str();
    const std::string value = in.Text(in.Byte() % 24).c_str();
    const std::uint32_t fallback = 0xFEEDF00Du;

    sim::SimOs os;
    os.SetSettingsText(content);
    const std::string path = os.SettingsFile();
    os.GetPrivateProfileIntA(section.c_str(), key.c_str(), static_cast<std::int32_t>(fallback),
                             path.c_str());
    const bool written =
        os.WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str());
    const std::string after = os.SettingsText();
    if (!written) {
        Check(after == content, "a refused write leaves the file as it was");
        return 0;
    }
    Check(OtherLinesKept(content, after), "a write keeps every other line");

    std::string_view stored;
    Check(posix::FindProfileValue(after, section, key, &stored), "the key is there after a write");
    const std::size_t first = value.find_first_not_of(" \t");
    const std::string_view trimmed =
        first == std::string::npos
            ? std::string_view()
            : std::string_view(value).substr(first, value.find_last_not_of(" \t") - first + 1);
    Check(stored == trimmed, "a write reads back as written");
    const std::uint32_t number = os.GetPrivateProfileIntA(
        section.c_str(), key.c_str(), static_cast<std::int32_t>(fallback), path.c_str());
    Check(number == (trimmed.empty() ? fallback : posix::ProfileNumber(trimmed)),
          "the number reads back as written");
    return 0;
}
