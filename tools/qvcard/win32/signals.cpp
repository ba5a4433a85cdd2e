// Windows: the run makes nothing that a Ctrl-C would leave behind (there is no built-in
// emulator), so the console's own handling stands.
#include "platform.h"

namespace qvcard {

void Start_Signal_Watch() {}
void Remove_On_Signal(const std::string&) {}

}  // namespace qvcard
