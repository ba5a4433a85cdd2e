// The speed settings file and the two baud switches: what a stored rate turns into, what the
// reader is told, and what the file keeps across writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "open_fixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A row holds the text of the settings file and the index expected from it. A null file and an
// empty string are separate cases: no file, and a file with nothing in it.
struct StoredCase {
    const char* name;
    const char* file;  // nullptr: no file at all
    std::uint8_t index;
};
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadSpeedSetting : public ::testing::TestWithParam<StoredCase> {};

TEST_P(ReadSpeedSetting, StoredRateGivesItsIndex) {
    const StoredCase c = GetParam();
    sim::SimOs os;
    Library lib{os, SuiteReceiveMode()};
    if (c.file) WriteSettings(os, c.file);
    EXPECT_EQ(Read_Speed_Setting(lib, "COM1"), c.index);
}

// Index 0 is 4800, 1 is 9600, 3 is 19200, 5 is 38400, 6 is 57600 and 7 is 115200. Leading digits
// decide, so 38400baud gives 5; a value outside the table, such as 2400, falls back to 1.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadSpeedSetting,
    ::testing::Values(
        StoredCase{"NoFile", nullptr, 1}, StoredCase{"Rate19200", "[Speed]\nCOM1=19200\n", 3},
        StoredCase{"Rate4800", "[Speed]\nCOM1=4800\n", 0},
        StoredCase{"Rate115200", "[Speed]\r\nCOM1=115200\r\n", 7},
        StoredCase{"Rate2400NotInTable", "[Speed]\nCOM1=2400\n", 1},
        StoredCase{"Zero", "[Speed]\nCOM1=0\n", 1},
        StoredCase{"NotANumber", "[Speed]\nCOM1=abc\n", 1},
        StoredCase{"TrailingSpace", "[Speed]\nCOM1=115200 \n", 7},
        StoredCase{"KeyInOtherCase", "[Speed]\ncom1=19200\n", 3},
        StoredCase{"SectionInOtherCase", "[SPEED]\nCOM1=19200\n", 3},
        StoredCase{"OtherPortOnly", "[Speed]\nCOM2=19200\n", 1},
        StoredCase{"OtherSectionOnly", "[Rates]\nCOM1=19200\n", 1}, StoredCase{"EmptyFile", "", 1},
        StoredCase{"LeadingSpaces", "[Speed]\nCOM1 =  57600\n", 6},
        StoredCase{"Negative", "[Speed]\nCOM1=-9600\n", 1},
        StoredCase{"DigitsThenText", "[Speed]\nCOM1=38400baud\n", 5},
        StoredCase{"Empty", "[Speed]\nCOM1=\n", 1},
        StoredCase{"FirstOfTwoSections", "[Speed]\nCOM1=19200\n[Speed]\nCOM1=4800\n", 3}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

TEST(SpeedSettings, WithoutWindowsDirectoryTheFileIsNeitherReadNorWritten) {
    Bench b;
    WriteSettings(b.os, "[Speed]\nCOM1=19200\n");
    b.os.failWindowsDirectory = true;
    // The file says 19200, index 3, but it cannot be located without the directory, so the
    // fallback 1 comes back.
    EXPECT_EQ(Read_Speed_Setting(b.lib, "COM1"), 1);

    // 115200 cannot be stored: the reader goes back to 9600, where the next open finds it.
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk);
    // The reader is set to index 1, raised to 7, then set back to 1, because the next open would
    // otherwise address it at the wrong speed. The caller still gets QV_OK.
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_OK);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    EXPECT_EQ(b.rs().CurrentBaud, 9600u);
    EXPECT_EQ(b.os.profileReads, 0);
    EXPECT_EQ(b.os.profileWrites, 0);
    EXPECT_EQ(SettingsText(b.os), "[Speed]\nCOM1=19200\n");
}

TEST(SpeedSettings, WritesKeepOtherSectionsKeysAndComments) {
    Bench b;
    WriteSettings(b.os,
                  "; rates the readers were left at\n"
                  "[Other]\n"
                  "Name=front desk\n"
                  "Count=12\n"
                  "[Speed]\n"
                  "COM2=19200\n"
                  "COM1=4800\n"
                  "; end\n");
    // The stored 4800 is index 0, so the reader is set to that first and then to index 7. This
    // file can be written, so no step back follows.
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(0), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk);
    ASSERT_EQ(InitCom(b.lib, 1, 0), QV_OK);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());

    const std::string text = SettingsText(b.os);
    EXPECT_THAT(text, HasSubstr("; rates the readers were left at"));
    EXPECT_THAT(text, HasSubstr("[Other]"));
    EXPECT_THAT(text, HasSubstr("Name=front desk"));
    EXPECT_THAT(text, HasSubstr("; end"));
    EXPECT_EQ(StoredRate(b.os, "COM1"), 115200u);
    EXPECT_EQ(StoredRate(b.os, "COM2"), 19200u);
    EXPECT_EQ(b.os.GetPrivateProfileIntA("Other", "Count", 0, ProfilePath(b.os).c_str()), 12u);
    EXPECT_EQ(text.find("COM1="), text.rfind("COM1="));  // one key, rewritten in place
}

class Baud : public ::testing::Test {
  protected:
    // COM1 opened, its reader assumed to be at 9600.
    void OpenSerial() {
        ASSERT_EQ(b.Open(), QV_OK);
        // The name is the key the rate is stored under, so the slot needs it before a switch
        // writes the file.
        std::strcpy(b.Slot().PortName, "COM1");  // as the opening code names the slot
        b.rs().CurrentBaud = 9600;
    }
    Bench b;
    std::uint8_t reply[kReplyStorage] = {};
    // A length no reply can have, so a test can tell an untouched output from a written one.
    std::int32_t replyLength = -5;
};

TEST_F(Baud, NegotiateMovesReaderThenHostAndStoresTheRate) {
    OpenSerial();
    b.peer.Expect(SetBaudFrame(5), kReplyOk);
    EXPECT_EQ(Negotiate_Baud(b.lib, 5, reply, &replyLength), QV_OK);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    // The command went out at the old 9600, and the host moves its own port after the reader has
    // agreed. In the other order, a reader still listening at 9600 would be addressed at 38400.
    EXPECT_THAT(b.peer.heardBaud, ElementsAre(9600u));
    EXPECT_EQ(b.serial->settings.BaudRate, 38400u);
    EXPECT_EQ(b.rs().CurrentBaud, 38400u);
    ASSERT_EQ(replyLength, 2);
    EXPECT_EQ(reply[0], 0x90);
    EXPECT_EQ(reply[1], 0x00);
    EXPECT_EQ(StoredRate(b.os, "COM1"), 38400u);
}

// Either switch turns down what it cannot do before anything is sent or changed.
TEST_F(Baud, SwitchesRefuseWhatTheyCannotDo) {
    using Switch = ResultCode (*)(Library&, std::uint8_t, std::uint8_t*, std::int32_t*);
    struct Case {
        const char* name;
        Switch op;
        bool open;
        Wire wire;
        std::uint8_t index;
        ResultCode result;
    };
    for (const Case c :
         {Case{"negotiate index 8", Negotiate_Baud, true, Wire::Serial, 8, -1},
          Case{"negotiate index 255", Negotiate_Baud, true, Wire::Serial, 255, QV_BAD_ARGUMENT},
          Case{"negotiate usb", Negotiate_Baud, true, Wire::Usb, 7, QV_NOT_SUPPORTED},
          Case{"negotiate no reader", Negotiate_Baud, false, Wire::Serial, 7, QV_NO_READER},
          Case{"host index 8", Set_Host_Baud, true, Wire::Serial, 8, QV_BAD_ARGUMENT},
          Case{"host usb", Set_Host_Baud, true, Wire::Usb, 1, QV_NOT_SUPPORTED},
          Case{"host no handle", Set_Host_Baud, false, Wire::Serial, 1, QV_NO_READER}}) {
        SCOPED_TRACE(c.name);
        // A fresh Bench for each row keeps one row's open port and counters out of the next.
        Bench bench{c.wire};
        if (c.open) {
            ASSERT_EQ(bench.Open(), QV_OK);
        }
        // 42 and the -5 below are markers: a refusal is told by the return value alone. Index 7 is
        // the highest valid one, so 8 is the first refused.
        bench.rs().LastResult = 42;
        const std::uint32_t baud = bench.rs().CurrentBaud;
        std::int32_t length = -5;
        EXPECT_EQ(c.op(bench.lib, c.index, reply, &length), c.result);
        EXPECT_THAT(bench.peer.heard, IsEmpty());
        EXPECT_EQ(length, -5);
        EXPECT_EQ(bench.rs().LastResult, 42);
        EXPECT_EQ(bench.rs().CurrentBaud, baud);
        EXPECT_EQ(bench.os.profileWrites, 0);
    }
}

TEST_F(Baud, RefusedSetBaudLeavesHostAndFileAlone) {
    OpenSerial();
    // Opening may itself have set a rate, so the test compares counts instead of expecting an
    // empty history.
    const std::size_t rates = b.serial->baudHistory.size();
    b.peer.Expect(SetBaudFrame(7), kReplyRefused);
    // The refusal's status bytes still reach the caller, who finds 0x6D in the buffer beside the
    // error code.
    EXPECT_EQ(Negotiate_Baud(b.lib, 7, reply, &replyLength), QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastResult, QV_STATUS_WORD);
    EXPECT_EQ(replyLength, 2);
    EXPECT_EQ(reply[0], 0x6D);
    EXPECT_EQ(b.serial->baudHistory.size(), rates);
    EXPECT_EQ(b.rs().CurrentBaud, 9600u);
    EXPECT_EQ(b.os.profileWrites, 0);
}

TEST_F(Baud, SilentReaderLeavesHostAndFileAlone) {
    OpenSerial();
    const std::size_t rates = b.serial->baudHistory.size();
    b.peer.Silence();
    // Nothing confirms that the reader moved, so the host stays at 9600.
    EXPECT_EQ(Negotiate_Baud(b.lib, 7, reply, &replyLength), QV_REPLY_TIMEOUT);
    EXPECT_EQ(replyLength, 2);  // as the receive leaves it when no frame arrived
    EXPECT_EQ(b.rs().LastResult, QV_REPLY_TIMEOUT);
    EXPECT_EQ(b.serial->baudHistory.size(), rates);
    EXPECT_EQ(b.rs().CurrentBaud, 9600u);
    EXPECT_EQ(b.os.profileWrites, 0);
}

TEST_F(Baud, HostThatCannotFollowKeepsTheNewRateInMindOnly) {
    OpenSerial();
    b.peer.Expect(SetBaudFrame(7), kReplyOk);
    // Set after OpenSerial, since opening needs the same call. The reader has already agreed to
    // 115200, so CurrentBaud follows it while the port stays at 9600; storing the rate waits for
    // the host's move to succeed.
    b.serial->failSetState = true;
    EXPECT_EQ(Negotiate_Baud(b.lib, 7, reply, &replyLength), QV_PORT_SETTINGS);
    EXPECT_EQ(b.rs().CurrentBaud, 115200u);
    EXPECT_EQ(b.serial->settings.BaudRate, 9600u);
    EXPECT_EQ(b.os.profileWrites, 0);
}

TEST_F(Baud, SetBaudAfterAT1CardCarriesLeAndClearsTheFlag) {
    OpenSerial();
    b.rs().UseT1 = 1;
    // Spelt out for its last byte: after B0 0A 00 00 come the data length 01, the index 07 and
    // then Le, 00, which is there because UseT1 was set.
    b.peer.Expect(Frame(0xF0, 0x00, Hex("B0 0A 00 00 01 07 00")), kReplyOk);
    EXPECT_EQ(Negotiate_Baud(b.lib, 7, reply, &replyLength), QV_OK);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    EXPECT_EQ(b.rs().UseT1, 0);
}

TEST_F(Baud, SetHostBaudThatFailsStillTakesTheNewRateInMind) {
    OpenSerial();
    // Reading the port's settings already fails here, yet CurrentBaud goes from 9600 to 115200.
    // The reply stays unwritten, so replyLength keeps its -5.
    b.serial->failGetState = true;
    EXPECT_EQ(Set_Host_Baud(b.lib, 7, reply, &replyLength), QV_PORT_SETTINGS);
    EXPECT_EQ(b.rs().CurrentBaud, 115200u);
    EXPECT_EQ(b.serial->settings.BaudRate, 9600u);
    EXPECT_EQ(replyLength, -5);
}

TEST_F(Baud, SetHostBaudMovesOnlyTheHostPort) {
    OpenSerial();
    b.rs().LastResult = 42;
    EXPECT_EQ(Set_Host_Baud(b.lib, 6, reply, &replyLength), QV_OK);
    EXPECT_EQ(b.serial->settings.BaudRate, 57600u);
    EXPECT_EQ(b.rs().CurrentBaud, 57600u);
    // No frame was sent, so this 90 00 comes from Set_Host_Baud itself and not from a reader.
    // LastResult keeps its 42 even on success.
    ASSERT_EQ(replyLength, 2);
    EXPECT_EQ(reply[0], 0x90);
    EXPECT_EQ(reply[1], 0x00);
    EXPECT_EQ(b.rs().LastResult, 42);
    EXPECT_THAT(b.peer.heard, IsEmpty());
    EXPECT_EQ(b.os.profileWrites, 0);
    EXPECT_EQ(SettingsText(b.os), "");
}

TEST_F(Baud, SetHostBaudNeedsOnlyTheHandle) {
    OpenSerial();
    // The switch goes by the handle: with PortOpen 0 the port still moves to 115200, whereas a
    // missing handle gives QV_NO_READER, as the refusals above show.
    b.rs().PortOpen = 0;  // as while a port is being opened
    EXPECT_EQ(Set_Host_Baud(b.lib, 7, reply, &replyLength), QV_OK);
    EXPECT_EQ(b.serial->settings.BaudRate, 115200u);
}

}  // namespace
}  // namespace qv::test
