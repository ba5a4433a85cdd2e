// What the PC/SC mode cannot do: pcscd's driver alone speaks to a PC/SC reader.
#include "reader_backend.h"

namespace qvcard {

std::string Pcsc_Lacks(WireFeature feature) {
    const std::string rest =
        "; in PC/SC mode pcscd's driver alone speaks to the reader (leave out --pcsc to use a "
        "reader of ours directly, where pcscd does not hold it)";
    switch (feature) {
        case WireFeature::Trace:
            return "tracing shows the frames on the reader's own wire" + rest;
        case WireFeature::Info:
            return "info asks the reader for its information reply over its own wire" + rest;
        case WireFeature::SlotSwitch:
            return "in PC/SC mode each slot of a reader is a reader of its own: choose it with "
                   "--pcsc READER (qvcard list shows them)";
    }
    return "";
}

}  // namespace qvcard
