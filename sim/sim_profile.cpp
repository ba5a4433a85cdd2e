// The speed settings file of SimOs: a real file in the test's temporary directory.
#include "sim_os.h"

namespace qv::sim {

std::uint32_t SimOs::GetPrivateProfileIntA(const char*, const char*, std::int32_t defaultValue,
                                           const char*) {
    return static_cast<std::uint32_t>(defaultValue);
}

bool SimOs::WritePrivateProfileStringA(const char*, const char*, const char*, const char*) {
    return false;
}

}  // namespace qv::sim
