// How the command-line tail splits into the admin client's path and the port text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stop_command.h"

namespace {

struct SplitCase {
    const char *name;
    std::string tail;
    std::string path;
    std::string port;
};

void PrintTo(const SplitCase &c, std::ostream *out) { *out << c.name; }

class SplitArgumentsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgumentsTest, YieldsPathAndPort)
{
    const SplitCase &c = GetParam();
    // Filled with garbage, not zeros: the split alone must leave both values terminated.
    char path[ToolPathSize];
    char port[PortTextSize];
    std::memset(path, 'x', sizeof path);
    std::memset(port, 'x', sizeof port);

    SplitArguments(c.tail.c_str(), path, port);

    EXPECT_EQ(c.path, path);
    EXPECT_EQ(c.port, port);
}

const std::string Long(std::size_t length, char fill = 'd')
{
    return std::string(length, fill);
}

// A path of exactly `length` characters that ends in ".exe".
std::string PathOfLength(std::size_t length)
{
    return "C:\\" + Long(length - 3 - 4) + ".exe";
}

const SplitCase SplitCases[] = {
    {"QuotedPathWithBlanks", "\"C:\\Program Files\\Tessel\\admin.exe\" 3306",
     "C:\\Program Files\\Tessel\\admin.exe", "3306"},
    {"QuotedPort", "\"C:\\Program Files\\Tessel\\admin.exe\" \"3306\"",
     "C:\\Program Files\\Tessel\\admin.exe", "3306"},
    {"Unquoted", "C:\\bin\\admin.exe 3306", "C:\\bin\\admin.exe", "3306"},
    {"LeadingBlanksAndQuotes", "  \"\" \"C:\\bin\\admin.exe\"   \"\"42", "C:\\bin\\admin.exe", "42"},
    {"TextAfterQuotedPortIgnored", "\"a.exe\" \"42\" --force", "a.exe", "42"},
    {"TrailingBlankBelongsToPort", "\"C:\\bin\\admin.exe\" 3306 ", "C:\\bin\\admin.exe", "3306 "},
    {"BlanksInsidePortKept", "a.exe 33 06", "a.exe", "33 06"},
    {"PortNotCheckedForDigits", "a.exe --verbose", "a.exe", "--verbose"},
    {"NoExtensionWholeTailIsPort", "  \"abc\" 42", "", "abc"},
    {"MixedCaseExtensionNotRecognised", "a.Exe 42", "", "a.Exe 42"},
    {"UpperCaseExtension", "\"C:\\BIN\\ADMIN.EXE\" 3306", "C:\\BIN\\ADMIN.EXE", "3306"},
    {"LaterLowerCaseWinsOverUpperCase", "C:\\BIN\\ADMIN.EXE 42 x.exe", "C:\\BIN\\ADMIN.EXE 42 x.exe", ""},
    {"ExtensionInsideDirectoryEndsPath", "\"C:\\t.exe\\a.exe\" 3306", "C:\\t.exe", "\\a.exe"},
    {"TabIsNotSkipped", "\t\"a.exe\" 42", "\t\"a.exe", "42"},
    {"EmptyTail", "", "", ""},
    {"OnlyBlanksAndQuotes", " \" \"\" ", "", ""},
    {"ExtensionOnly", ".exe", ".exe", ""},
    {"PathOf259CharactersCopied", "\"" + PathOfLength(259) + "\" 42", PathOfLength(259), "42"},
    {"PathOf260CharactersLeftEmpty", "\"" + PathOfLength(260) + "\" 42", "", "42"},
    {"PortOf9CharactersCopied", "a.exe 123456789", "a.exe", "123456789"},
    {"PortOf10CharactersLeftEmpty", "a.exe 1234567890", "a.exe", ""},
    {"LongTailWithoutExtension", Long(5000), "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, SplitArgumentsTest, testing::ValuesIn(SplitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

}  // namespace
