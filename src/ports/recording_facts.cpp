/*
 * Bundles the library version with where the baud rates are stored.
 */
#include "ports/ports.h"

namespace qv {

RecordingFacts Recording_Facts() {
    RecordingFacts f;
    f.Version = QVREADER_VERSION;
    f.SettingsFile = kSpeedFileName;
    f.SettingsSection = kSpeedSection;
    return f;
}

}  // namespace qv
