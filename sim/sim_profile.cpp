// The speed settings file of SimOs: a real file in the test's temporary directory, read and
// written with the same profile semantics as on Linux.
#include "os/posix/posix_os.h"
#include "sim_os.h"

namespace qv::sim {

namespace {
PosixOs& Profiles() {
    static PosixOs os;
    return os;
}
}  // namespace

std::uint32_t SimOs::GetPrivateProfileIntA(const char* section, const char* key,
                                           std::int32_t defaultValue, const char* path) {
    ++profileReads;
    return Profiles().GetPrivateProfileIntA(section, key, defaultValue, path);
}

bool SimOs::WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                       const char* path) {
    ++profileWrites;
    if (failProfileWrites) return false;
    return Profiles().WritePrivateProfileStringA(section, key, value, path);
}

}  // namespace qv::sim
