// pcsc-lite's handler interface and log function: C functions, declared without saying so to
// C++.
#pragma once

extern "C" {
#include <debuglog.h>
#include <ifdhandler.h>
}
