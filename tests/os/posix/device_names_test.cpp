/*
 * Resolves port names to a device kind, a path and the name of the environment variable that
 * decides the path, first for known names under set, empty and absent variables, then for names
 * that must be refused.
 */
#include "os/posix/device_names.h"

#include <gtest/gtest.h>

#include "test_env.h"

namespace qv::posix {
namespace {

TEST(DeviceNames, EachPortNameLeadsToItsSettingOrItsDefaultButAnEmptySettingToNone) {
    test::ScopedEnv com1("QVREADER_COM1", "/dev/pts/7");
    test::ScopedEnv com2("QVREADER_COM2", "");
    test::ScopedEnv com4("QVREADER_COM4", nullptr);
    test::ScopedEnv usb0("QVREADER_USB0", "/tmp/reader.sock");
    test::ScopedEnv usb3("QVREADER_USB3", nullptr);
    struct Case {
        const char* Name;
        DeviceKind Kind;
        const char* Path;
    };
    // Serial defaults count from zero, so COM4 falls back to ttyS3, while a USB name keeps its own
    // digit.
    const Case cases[] = {
        {"COM1", DeviceKind::Serial, "/dev/pts/7"},
        {"COM2", DeviceKind::Serial, ""},  // set but empty: no device, never the default
        {"COM4", DeviceKind::Serial, "/dev/ttyS3"},
        {"\\\\.\\QvUsbReader-0", DeviceKind::Usb, "/tmp/reader.sock"},
        {"\\\\.\\QvUsbReader-3", DeviceKind::Usb, "/run/qvreader/usb3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DevicePath device;
        // True means only that the name is known: COM2 passes here too, with an empty path.
        ASSERT_TRUE(ResolveDeviceName(c.Name, &device));
        EXPECT_EQ(device.Kind, c.Kind);
        EXPECT_EQ(device.Path, c.Path);
        // Index 16 is the digit after the 4-character prefix and the 12 characters of
        // "QvUsbReader-".
        EXPECT_STREQ(device.Setting, c.Kind == DeviceKind::Usb
                                         ? (std::string("QVREADER_USB") + c.Name[16]).c_str()
                                         : (std::string("QVREADER_") + c.Name).c_str());
    }
}

TEST(DeviceNames, AnyOtherNameLeadsNowhere) {
    // Near misses: numbers just outside the range, a trailing space, a missing digit or backslash.
    for (const char* name :
         {"", "COM0", "COM5", "COM10", "COM1 ", "\\\\.\\COM1", "/dev/ttyS0", "\\\\.\\QvUsbReader-4",
          "\\\\.\\QvUsbReader-", "\\.\\QvUsbReader-0", "QVUSB1"}) {
        SCOPED_TRACE(name);
        DevicePath device;
        EXPECT_FALSE(ResolveDeviceName(name, &device));
    }
    DevicePath device;
    EXPECT_FALSE(ResolveDeviceName(nullptr, &device));
}

}  // namespace
}  // namespace qv::posix
