/*
 * Builds the library settings for a run: the environment's values, with the receive option laid
 * over them.
 */
#include "reader_profile.h"

namespace qvcard {

qv::LibrarySettings Settings_For(const std::string& receiveOption) {
    qv::LibrarySettings s = qv::Settings_From_Environment(qv::kQvcardSettings);
    s.Receive =
        qv::Receive_Mode_From(receiveOption.empty() ? nullptr : receiveOption.c_str(), s.Receive);
    return s;
}

}  // namespace qvcard
