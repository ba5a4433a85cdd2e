// The speed settings of a reader named by its device: kept under that device's key, so that
// another reader, or any process on the library's COM1, never overwrites the rate it was left at.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "device_os.h"

namespace qv::pcsc {
namespace {

class DeviceSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvpcsc-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/tarvo50.ini";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static ReaderAddress ByDevice(const char* path) {
        ReaderAddress a;
        a.Port = 1;
        a.PortName = "COM1";
        a.ByDevice = true;
        a.Device.Kind = posix::DeviceKind::Serial;
        a.Device.Path = path;
        return a;
    }

    std::string dir_, file_;
};

TEST_F(DeviceSettings, EachDeviceKeepsItsOwnRateApartFromTheLibrarysCom1) {
    PosixOs native(dir_);
    DeviceOs usb0(native, ByDevice("/dev/ttyUSB0"));
    DeviceOs usb1(native, ByDevice("/dev/serial/by-id/usb-x=y if00"));
    ASSERT_TRUE(usb0.WritePrivateProfileStringA("Speed", "COM1", "115200", file_.c_str()));
    ASSERT_TRUE(native.WritePrivateProfileStringA("Speed", "COM1", "9600", file_.c_str()));

    EXPECT_EQ(usb0.GetPrivateProfileIntA("Speed", "COM1", 0, file_.c_str()), 115200u);
    EXPECT_EQ(usb1.GetPrivateProfileIntA("Speed", "COM1", 0, file_.c_str()), 0u);
    EXPECT_EQ(native.GetPrivateProfileIntA("Speed", "COM1", 0, file_.c_str()), 9600u);
    ASSERT_TRUE(usb1.WritePrivateProfileStringA("Speed", "COM1", "115200", file_.c_str()));
    EXPECT_EQ(usb1.GetPrivateProfileIntA("Speed", "COM1", 0, file_.c_str()), 115200u);
    EXPECT_EQ(native.GetPrivateProfileIntA("Speed", "COM1", 0, file_.c_str()), 9600u);
}

TEST_F(DeviceSettings, AReaderNamedByPortUsesThePortsKey) {
    PosixOs native(dir_);
    ReaderAddress byPort;
    byPort.Port = 2;
    byPort.PortName = "COM2";
    DeviceOs com2(native, byPort);
    ASSERT_TRUE(com2.WritePrivateProfileStringA("Speed", "COM2", "115200", file_.c_str()));
    EXPECT_EQ(native.GetPrivateProfileIntA("Speed", "COM2", 0, file_.c_str()), 115200u);
}

// What the log says of an open that failed: the device the port resolved to, and why.
TEST_F(DeviceSettings, AFailedOpenNamesTheDeviceItTried) {
    PosixOs native(dir_);
    const std::string missing = dir_ + "/no-such-tty";
    ::setenv("QVREADER_COM3", missing.c_str(), 1);
    ::setenv("QVREADER_COM4", "", 1);
    ReaderAddress com3;
    com3.Port = 3;
    com3.PortName = "COM3";
    DeviceOs byPort(native, com3);
    EXPECT_EQ(byPort.CreateFileA("COM3", kGenericRead | kGenericWrite, 0, kOpenExisting, 0),
              kInvalidHandle);
    EXPECT_EQ(byPort.Last_Device(), missing);
    EXPECT_EQ(byPort.Last_Open_Error(), ENOENT);
    EXPECT_EQ(byPort.CreateFileA("COM4", kGenericRead | kGenericWrite, 0, kOpenExisting, 0),
              kInvalidHandle);
    EXPECT_EQ(byPort.Last_Device(), "QVREADER_COM4 is set but empty: no device");
    ::unsetenv("QVREADER_COM3");
    ::unsetenv("QVREADER_COM4");

    // A regular file in place of a tty: opened, and refused as no terminal.
    const std::string notTty = dir_ + "/plain";
    std::fclose(std::fopen(notTty.c_str(), "w"));
    DeviceOs byDevice(native, ByDevice(notTty.c_str()));
    EXPECT_EQ(byDevice.CreateFileA("COM1", kGenericRead | kGenericWrite, 0, kOpenExisting, 0),
              kInvalidHandle);
    EXPECT_EQ(byDevice.Last_Device(), notTty);
    EXPECT_EQ(byDevice.Last_Open_Error(), ENOTTY);
}

}  // namespace
}  // namespace qv::pcsc
