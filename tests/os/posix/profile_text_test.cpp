// Changing one value of a profile's text, and nothing else of it.
#include "os/posix/profile_text.h"

#include <gtest/gtest.h>

namespace qv::posix {
namespace {

struct EditCase {
    const char* What;
    const char* Before;
    const char* Key;
    const char* After;
};

const EditCase kEdits[] = {
    {"an empty file gets the section", "", "COM1", "[Speed]\nCOM1=115200\n"},
    {"only the value changes", "[Speed]\nCOM1 = 9600  \n", "COM1", "[Speed]\nCOM1 = 115200\n"},
    {"names match in any case", "[speed]\ncom1=9600\n", "COM1", "[speed]\ncom1=115200\n"},
    {"a new key joins the end of its section, before blank lines",
     "[Speed]\nCOM1=9600\n\n[Other]\nCOM2=1\n", "COM2",
     "[Speed]\nCOM1=9600\nCOM2=115200\n\n[Other]\nCOM2=1\n"},
    {"a last line without a line break gets one", "[Speed]\nCOM1=9600", "COM2",
     "[Speed]\nCOM1=9600\nCOM2=115200\n"},
    {"a header alone", "[Speed]", "COM1", "[Speed]\nCOM1=115200\n"},
    {"a missing section is appended", "; settings\n[Other]\nk=v", "COM1",
     "; settings\n[Other]\nk=v\n[Speed]\nCOM1=115200\n"},
    {"comments and other lines stay", "; top\n[Speed]\n; note\nCOM1=9600\nno form here\n", "COM1",
     "; top\n[Speed]\n; note\nCOM1=115200\nno form here\n"},
    {"a commented-out key is no key", "[Speed]\n;COM1=4800\n", "COM1",
     "[Speed]\n;COM1=4800\nCOM1=115200\n"},
    {"a key of another section is not it", "[Other]\nCOM1=1\n[Speed]\nCOM2=2\n", "COM1",
     "[Other]\nCOM1=1\n[Speed]\nCOM2=2\nCOM1=115200\n"},
    {"the first section of the name is the one", "[Speed]\nA=1\n[Speed]\nCOM1=2\n", "COM1",
     "[Speed]\nA=1\nCOM1=115200\n[Speed]\nCOM1=2\n"},
    {"CRLF lines stay CRLF", "[Speed]\r\nCOM1=9600\r\n", "COM2",
     "[Speed]\r\nCOM1=9600\r\nCOM2=115200\r\n"},
    {"a CRLF value is replaced up to its line break", "[Speed]\r\nCOM1=9600\r\nX=1\r\n", "COM1",
     "[Speed]\r\nCOM1=115200\r\nX=1\r\n"},
    {"blanks around the header", "  [ Speed ]  \nCOM1=1\n", "COM1", "  [ Speed ]  \nCOM1=115200\n"},
    {"an empty value", "[Speed]\nCOM1=\n", "COM1", "[Speed]\nCOM1=115200\n"},
};

TEST(ProfileText, SettingAValueChangesOnlyItsBytes) {
    for (const EditCase& c : kEdits) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(SetProfileValue(c.Before, "Speed", c.Key, "115200"), c.After);
        std::string_view value;
        ASSERT_TRUE(FindProfileValue(c.After, "Speed", c.Key, &value));
        EXPECT_EQ(value, "115200");
    }
}

TEST(ProfileText, LinesThatWouldBreakTheFormatDoNotFit) {
    EXPECT_TRUE(ProfileEntryFits("Speed", "COM1", "115200"));
    EXPECT_TRUE(ProfileEntryFits("Speed", "COM1", ""));
    for (const auto& [section, key, value] : {
             std::tuple{"Speed", "COM1", "1\n[Evil]"},
             std::tuple{"Speed", "CO\rM1", "1"},
             std::tuple{"Sp]eed", "COM1", "1"},
             std::tuple{"Sp\need", "COM1", "1"},
             std::tuple{"Speed", "CO=M1", "1"},
             std::tuple{"Speed", "", "1"},
             std::tuple{"Speed", "  ", "1"},
             std::tuple{"Speed", "[COM1", "1"},
             std::tuple{"Speed", ";COM1", "1"},
         }) {
        SCOPED_TRACE(std::string(section) + "/" + key + "/" + value);
        EXPECT_FALSE(ProfileEntryFits(section, key, value));
    }
}

}  // namespace
}  // namespace qv::posix
