// Changing one value of a profile's text, and nothing else of it.
#include "os/posix/profile_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qv::posix {
namespace {

// One row of the first table: setting Key in section Speed to 115200 must turn Before into exactly
// After. Section and value are fixed in the test, so a row holds only what differs.
struct EditCase {
    const char* What;
    const char* Before;
    const char* Key;
    const char* After;
};

// The rows settle which bytes belong to a value. In "COM1 = 9600  " the blanks around the equals
// sign stay, while those after the number go with the old value, which gives "COM1 = 115200". A
// new key goes after the last non-blank line of the first section of that name, so a later [Speed]
// keeps its COM1=2.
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

// Checks writer and reader apart: the writer's result is compared with After as a whole, then the
// reader runs on After itself, so its check does not depend on what the writer returned.
TEST(ProfileText, SettingAValueChangesOnlyItsBytes) {
    for (const EditCase& c : kEdits) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(SetProfileValue(c.Before, "Speed", c.Key, "115200"), c.After);
        std::string_view value;
        // A failed ASSERT leaves the whole test, so the remaining rows are skipped; the EXPECT
        // lines let them go on.
        ASSERT_TRUE(FindProfileValue(c.After, "Speed", c.Key, &value));
        EXPECT_EQ(value, "115200");
    }
}

// The lines, each '|' a line break of the given form.
std::string Lines(std::string_view lines, std::string_view lineBreak) {
    std::string text;
    // With CRLF as the break, "a|b|" becomes two lines that each end in CRLF. A '|' cannot stand
    // for itself, so the texts passed in must not need one.
    for (const char c : lines) {
        if (c == '|')
            text.append(lineBreak);
        else
            text.push_back(c);
    }
    return text;
}

TEST(ProfileText, AWriteReadsBackAndKeepsEveryOtherLineWhateverTheLineBreaks) {
    struct Case {
        std::string What;
        std::string Before;
        const char* Section;
        const char* Key;
        std::string After;
    };
    // The key with nothing after its equals sign is there to show that an empty value stops at its
    // own line break, whichever form that has.
    const char* const kFile = "; top|[Other]|empty=|[Speed]|COM1=9600|[Tail]|x=1|";
    std::vector<Case> cases;
    // The first element names the pair type and the braced ones after it convert to it. Each of
    // the three breaks adds four cases.
    for (const auto& [name, lb] : {std::pair{"LF", "\n"}, {"CRLF", "\r\n"}, {"CR", "\r"}}) {
        const std::string before = Lines(kFile, lb);
        cases.push_back({std::string(name) + ": a key that is there", before, "Speed", "COM1",
                         Lines("; top|[Other]|empty=|[Speed]|COM1=115200|[Tail]|x=1|", lb)});
        cases.push_back(
            {std::string(name) + ": a new key", before, "Speed", "COM2",
             Lines("; top|[Other]|empty=|[Speed]|COM1=9600|COM2=115200|[Tail]|x=1|", lb)});
        cases.push_back(
            {std::string(name) + ": a new section", before, "New", "COM1",
             Lines("; top|[Other]|empty=|[Speed]|COM1=9600|[Tail]|x=1|[New]|COM1=115200|", lb)});
        // Speed already has a COM1, which must not be taken for Tail's. The text stops right after
        // x=1, so that line has to gain a break before the new one can follow.
        cases.push_back(
            {std::string(name) + ": the last section, no line break at the end",
             Lines("; top|[Other]|empty=|[Speed]|COM1=9600|[Tail]|x=1", lb), "Tail", "COM1",
             Lines("; top|[Other]|empty=|[Speed]|COM1=9600|[Tail]|x=1|COM1=115200|", lb)});
    }
    // Each line keeps its own break; a new line takes the break of the line before it.
    const std::string mixed = "; top\r\n[Other]\rempty=\n[Speed]\r\nCOM1=9600\r[Tail]\nx=1";
    cases.push_back({"mixed: a key that is there", mixed, "Speed", "COM1",
                     "; top\r\n[Other]\rempty=\n[Speed]\r\nCOM1=115200\r[Tail]\nx=1"});
    // COM2 follows "COM1=9600" and so ends in a bare CR, although the header of its section ends
    // in CRLF.
    cases.push_back({"mixed: a new key", mixed, "Speed", "COM2",
                     "; top\r\n[Other]\rempty=\n[Speed]\r\nCOM1=9600\rCOM2=115200\r[Tail]\nx=1"});
    // The last line, x=1, has no break to copy. The expected text ends it and both new lines in
    // CRLF, the break of the first line, not in the LF that stands just before x=1.
    cases.push_back({"mixed: a new section", mixed, "New", "COM1",
                     "; top\r\n[Other]\rempty=\n[Speed]\r\nCOM1=9600\r[Tail]\nx=1\r\n[New]\r\n"
                     "COM1=115200\r\n"});
    // A header whose line ends in a bare CR at the very end of the file.
    cases.push_back({"a bare CR after the last header", "x\r\n[Speed\r", "Speed", "COM1",
                     "x\r\n[Speed\rCOM1=115200\r"});
    cases.push_back({"an empty value that ends the file in a bare CR", "[Other\r\nempty=\r",
                     "Speed", "COM1", "[Other\r\nempty=\r[Speed]\rCOM1=115200\r"});
    cases.push_back({"an empty value before a bare CR", "[Other]\rempty=\r[Speed]\r", "Speed",
                     "COM1", "[Other]\rempty=\r[Speed]\rCOM1=115200\r"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string after = SetProfileValue(c.Before, c.Section, c.Key, "115200");
        EXPECT_EQ(after, c.After);
        std::string_view value;
        ASSERT_TRUE(FindProfileValue(after, c.Section, c.Key, &value));
        EXPECT_EQ(value, "115200");
        // Every other value reads as it did.
        for (const auto& [section, key] : {std::pair{"Other", "empty"},
                                           {"Speed", "COM1"},
                                           {"Tail", "x"},
                                           {"Speed", "COM2"},
                                           {"New", "COM1"}}) {
            // The entry just written is left out, since its value is meant to differ; for a new
            // key it would also be missing from Before.
            if (std::string_view(section) == c.Section && std::string_view(key) == c.Key) continue;
            std::string_view was, is;
            // A key may be in neither text, as Speed/COM2 is when COM1 is changed. Then both
            // lookups must fail alike, and the two views must still compare equal.
            const bool had = FindProfileValue(c.Before, section, key, &was);
            EXPECT_EQ(FindProfileValue(after, section, key, &is), had) << section << "/" << key;
            EXPECT_EQ(is, was) << section << "/" << key;
        }
    }
}

TEST(ProfileText, LinesThatWouldBreakTheFormatDoNotFit) {
    EXPECT_TRUE(ProfileEntryFits("Speed", "COM1", "115200"));
    EXPECT_TRUE(ProfileEntryFits("Speed", "COM1", ""));
    // Each row would read back as something else if it were written out. Key "CO=M1" with value 1
    // gives the line "CO=M1=1", which splits at the first equals sign; a key starting with '['
    // looks like a header, and one starting with ';' like a comment.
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
