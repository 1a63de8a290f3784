// Which ports and passwords are usable, and the exact command line built from path, port and
// password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stop_command_text.h"

namespace {

// Serves any case struct with a name member. GoogleTest needs these names to be unique within a
// table.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

// The text is a pointer, not a std::string, so that a table can hold null as a case apart from the
// empty string.
struct TextCase {
    const char *name;
    const char *text;
    bool usable;
};

void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

class PortTest : public testing::TestWithParam<TextCase> {};

TEST_P(PortTest, IsUsableOnlyAsOneToFiveDigitsInRange)
{
    EXPECT_EQ(GetParam().usable, IsUsablePort(GetParam().text));
}

// The limit is on digits as well as on the value: "012345" is refused although 12345 is in range,
// while "00042" passes. Blanks may follow the digits, but a tab may not.
const TextCase PortCases[] = {
    {"Typical", "3306", true},
    {"Lowest", "1", true},
    {"Highest", "65535", true},
    {"FiveDigitsWithLeadingZeros", "00042", true},
    {"TrailingBlanks", "3306   ", true},
    {"Null", nullptr, false},
    {"Empty", "", false},
    {"Zero", "0", false},
    {"AboveRange", "65536", false},
    {"SixDigits", "012345", false},
    {"OnlyBlanks", "  ", false},
    {"LeadingBlank", " 3306", false},
    {"Sign", "+3306", false},
    {"Negative", "-1", false},
    {"TrailingLetter", "3306x", false},
    {"BlankInside", "33 06", false},
    {"TrailingTab", "3306\t", false},
    {"AddedOption", "1 --force", false},
};

INSTANTIATE_TEST_SUITE_P(Table, PortTest, testing::ValuesIn(PortCases), CaseName<TextCase>);

// A fixture of its own, although the parameter type is the same: each table is instantiated for
// one fixture, so ports never run through the password test.
class PasswordTest : public testing::TestWithParam<TextCase> {};

TEST_P(PasswordTest, IsUsableOnlyWhenItCanStandUnquoted)
{
    EXPECT_EQ(GetParam().usable, IsUsablePassword(GetParam().text));
}

// The password stands in the command without quotes, so a blank would end it there and a double
// quote would change how the rest is read. Byte 0xE9 must pass: in a signed char it is negative,
// and a plain comparison with the blank would refuse it.
const TextCase PasswordCases[] = {
    {"TenPrintable", "Aq7#kLm2$Z", true},
    {"Punctuation", "a\\b'c&d|e<f>g%h", true},
    {"HighByte", "caf\xE9", true},
    {"Null", nullptr, false},
    {"Empty", "", false},
    {"Blank", "abc def", false},
    {"Tab", "abc\tdef", false},
    {"DoubleQuote", "abc\"def", false},
    {"ControlCharacter", "abc\x01", false},
    {"Newline", "abc\n", false},
    {"Delete", "abc\x7F", false},
};

INSTANTIATE_TEST_SUITE_P(Table, PasswordTest, testing::ValuesIn(PasswordCases), CaseName<TextCase>);

struct CommandCase {
    const char *name;
    const char *path;
    const char *port;
    const char *password;
    const char *command;  // null: refused
};

void PrintTo(const CommandCase &c, std::ostream *out) { *out << c.name; }

class BuildStopCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(BuildStopCommandTest, FormatsOrRefuses)
{
    const CommandCase &c = GetParam();
    char command[CommandBufferSize];
    // With garbage in the buffer, the empty string expected after a refusal can only come from
    // BuildStopCommand itself.
    std::memset(command, 'x', sizeof command);

    const bool built = BuildStopCommand(command, c.path, c.port, c.password);

    EXPECT_EQ(c.command != nullptr, built);
    EXPECT_STREQ(c.command != nullptr ? c.command : "", command);
}

const char Path[] = "C:\\Program Files\\Tessel\\admin.exe";

// The port is copied as it stands: "3306 " leaves two blanks before --socket and one at the end of
// the pipe name. A quote in the path is refused because it would close the quoted path early and
// turn --debug into an option.
const CommandCase CommandCases[] = {
    {"Port42", Path, "42", "Aq7#kLm2$Z",
     "\"C:\\Program Files\\Tessel\\admin.exe\" --user=tesadm --password=Aq7#kLm2$Z --port=42 "
     "--socket=\"TesselMySql42\" shutdown"},
    {"TrailingBlankInPortAndPipeName", "a.exe", "3306 ", "pw",
     "\"a.exe\" --user=tesadm --password=pw --port=3306  --socket=\"TesselMySql3306 \" shutdown"},
    {"NullPath", nullptr, "42", "pw", nullptr},
    {"EmptyPath", "", "42", "pw", nullptr},
    {"QuoteInPath", "C:\\x\" --debug \"\\..\\admin.exe", "42", "pw", nullptr},
    {"NullPort", Path, nullptr, "pw", nullptr},
    {"UnusablePort", Path, "3306 --force", "pw", nullptr},
    {"NullPassword", Path, "42", nullptr, nullptr},
    {"UnusablePassword", Path, "42", "pw --force", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, BuildStopCommandTest, testing::ValuesIn(CommandCases),
                         CaseName<CommandCase>);

// The longest command that fits the buffer is started; one character more is refused whole.
TEST(BuildStopCommandLimit, AcceptsExactly255Characters)
{
    // Everything but the path, including the two quotes around it: 74 characters. It must match
    // the format of BuildStopCommand, or the lengths below miss the limit.
    const std::string fixed =
        "\"\" --user=tesadm --password=pw --port=42 --socket=\"TesselMySql42\" shutdown";
    for (std::size_t length : {CommandBufferSize - 1, CommandBufferSize}) {
        // The 4 is for ".exe". For a command of 255 characters this gives 255 - 74 - 4 = 177
        // letters, and for 256 it gives 178.
        const std::string path(length - fixed.size() - 4, 'p');
        const std::string exe = path + ".exe";
        char command[CommandBufferSize];
        const bool built = BuildStopCommand(command, exe.c_str(), "42", "pw");
        // The shorter command and its terminating zero fill the buffer exactly.
        if (length < CommandBufferSize) {
            EXPECT_TRUE(built);
            EXPECT_EQ(length, std::strlen(command));
        } else {
            // The longer one lacks room only for the terminator. It must leave an empty string,
            // not a command cut short.
            EXPECT_FALSE(built);
            EXPECT_STREQ("", command);
        }
    }
}

}  // namespace
