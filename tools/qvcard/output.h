// Everything qvcard says, on standard output (results) and standard error (messages), in the
// order it happens also when both go to one pipe.
#pragma once

#include <string>

namespace qvcard {

void Print_Out(const std::string& text);
// "qvcard: " and the message, on standard error, after what standard output holds.
void Print_Error(const std::string& message);

}  // namespace qvcard
