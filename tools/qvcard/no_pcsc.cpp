// A qvcard built without pcsc-lite (on Windows, or where its headers were missing): every way
// to PC/SC says so.
#include "reader_backend.h"

namespace qvcard {

namespace {
constexpr const char* kWhy =
    "this qvcard was built without pcsc-lite, so it reaches no PC/SC reader (on Linux, "
    "install libpcsclite-dev and pkg-config and build it again)";
}  // namespace

std::string Pcsc_Unavailable() {
    return kWhy;
}

std::unique_ptr<ReaderBackend> Make_Pcsc_Backend(const Options&) {
    return nullptr;
}

std::string Pcsc_Reader_List() {
    return std::string("PC/SC readers: none shown: ") + kWhy + "\n";
}

}  // namespace qvcard
