// Calls on handles that name no open device, or a device of the other kind.
#include <gtest/gtest.h>

#include <functional>

#include "os/native_os.h"
#include "os/posix/posix_os.h"
#include "pty_peer.h"
#include "test_env.h"

namespace qv {
namespace {

// Every device call of the Os, on one handle; true when the call succeeded.
struct Call {
    const char* Name;
    std::function<bool(Os&, Handle)> Run;
};

// CloseHandle stands last, so that the other calls meet each handle before anything has tried to
// close it.
const Call kCalls[] = {
    {"SetupComm", [](Os& os, Handle h) { return os.SetupComm(h, 270, 270); }},
    {"GetCommState",
     [](Os& os, Handle h) {
         LineSettings s;
         return os.GetCommState(h, &s);
     }},
    {"SetCommState",
     [](Os& os, Handle h) {
         return os.SetCommState(h, {9600, 8, kNoParity, kOneStopBit, 0});
     }},
    {"GetCommTimeouts",
     [](Os& os, Handle h) {
         CommTimeouts t;
         return os.GetCommTimeouts(h, &t);
     }},
    {"SetCommTimeouts",
     [](Os& os, Handle h) {
         return os.SetCommTimeouts(h, {40, 2, 300, 2, 20});
     }},
    {"PurgeComm", [](Os& os, Handle h) { return os.PurgeComm(h, kPurgeRxClear); }},
    {"ClearCommError",
     [](Os& os, Handle h) {
         std::uint32_t e = 0;
         return os.ClearCommError(h, &e);
     }},
    {"ReadFile",
     [](Os& os, Handle h) {
         std::uint8_t b[4];
         std::uint32_t n = 0;
         return os.ReadFile(h, b, 4, &n);
     }},
    {"WriteFile",
     [](Os& os, Handle h) {
         const std::uint8_t b[1] = {0};
         std::uint32_t n = 0;
         return os.WriteFile(h, b, 1, &n);
     }},
    {"DeviceIoControl",
     [](Os& os, Handle h) {
         const std::uint8_t in[4] = {1, 0, 0, 0};
         std::uint32_t n = 0;
         return os.DeviceIoControl(h, kIoctlUsbSetTimeout, in, 4, nullptr, 0, &n);
     }},
    {"CloseHandle", [](Os& os, Handle h) { return os.CloseHandle(h); }},
};

// Runs the whole table on six bad handles while a device is open, so a call that mistook one of
// them for the live handle would have something to succeed on.
TEST(Handles, NoCallSucceedsOnAHandleThatNamesNoDevice) {
    test::PtyPeer peer;
    ASSERT_TRUE(peer.Ok());
    test::ScopedEnv com1("QVREADER_COM1", peer.TtyPath().c_str());
    PosixOs os;
    // Opened and closed again at once, to get a handle that was good a moment ago.
    const Handle closed = test::OpenCom(os, "COM1");
    ASSERT_NE(closed, kInvalidHandle);
    ASSERT_TRUE(os.CloseHandle(closed));
    // The same slot again: the old handle must not reach the new device.
    const Handle open = test::OpenCom(os, "COM1");
    ASSERT_NE(open, kInvalidHandle);
    EXPECT_NE(open, closed);

    // The last value is the live handle with bit 8 flipped: if that were 0x101, this would try
    // 0x1. A lookup that ignored the upper bits would still find the device.
    for (const Handle h :
         {kNullHandle, kInvalidHandle, Handle{1}, Handle{0x12345}, closed, open ^ Handle{0x100}}) {
        for (const Call& call : kCalls) {
            SCOPED_TRACE(call.Name);
            EXPECT_FALSE(call.Run(os, h)) << "handle " << h;
        }
    }
    // The live handle still closes, so none of the CloseHandle calls above took its device away.
    EXPECT_TRUE(os.CloseHandle(open));
}

TEST(Handles, TheNativeOsIsOneForTheProcess) {
    // Compares addresses: both calls have to return a reference to the same object, not to two
    // equal ones.
    EXPECT_EQ(&NativeOs(), &NativeOs());
}

}  // namespace
}  // namespace qv
