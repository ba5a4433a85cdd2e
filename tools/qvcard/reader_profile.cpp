#include "reader_profile.h"

namespace qvcard {

qv::ReceiveMode Receive_Mode_For(const std::string& option) {
    return qv::Receive_Mode_From(
        option.empty() ? nullptr : option.c_str(),
        qv::Receive_Mode_From_Environment(qv::ReceiveMode::FrameComplete));
}

}  // namespace qvcard
