// How the command-line tail splits into the admin client's path and the port text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "split_cases.h"
#include "stop_command_text.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(Table, SplitArgumentsTest, testing::ValuesIn(SplitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

// Where the tail starts in the process's own command line: as the runtime start-up finds WinMain's,
// so that the utility checks the same text that it splits.
struct ProgramNameCase {
    const char *name;
    const wchar_t *commandLine;
    const wchar_t *tail;
};

void PrintTo(const ProgramNameCase &c, std::ostream *out) { *out << c.name; }

class SkipProgramNameTest : public testing::TestWithParam<ProgramNameCase> {};

TEST_P(SkipProgramNameTest, FindsTheTail)
{
    const ProgramNameCase &c = GetParam();
    EXPECT_EQ(std::wstring(c.tail), SkipProgramName(c.commandLine));
}

const ProgramNameCase ProgramNameCases[] = {
    {"Quoted", L"\"C:\\Program Files\\T.exe\" \"C:\\a b\\c.exe\" 42", L"\"C:\\a b\\c.exe\" 42"},
    {"Unquoted", L"C:\\T.exe c.exe 42", L"c.exe 42"},
    // Quotes may open and close inside the name; blanks between them belong to it.
    {"QuotesInsideTheName", L"C:\\\"Program Files\"\\T.exe c.exe 42", L"c.exe 42"},
    {"TabsAndBlanksAfterIt", L"T.exe \t  c.exe 42", L"c.exe 42"},
    // Any character up to a blank ends the name, not the blank alone.
    {"TabEndsIt", L"T.exe\tc.exe 42", L"c.exe 42"},
    {"TabAfterTheQuotedName", L"\"C:\\T.exe\"\t\"c.exe\" 42", L"\"c.exe\" 42"},
    {"LineFeedEndsIt", L"T.exe\nc.exe 42", L"c.exe 42"},
    {"ControlCharacterEndsIt",
     L"T.exe\x01"
     L"c.exe 42",
     L"c.exe 42"},
    {"TabInsideQuotesBelongsToIt", L"\"C:\\a\tb\\T.exe\" c.exe 42", L"c.exe 42"},
    {"NameOnly", L"\"C:\\T.exe\"", L""},
    {"UnclosedQuote", L"\"C:\\T.exe c.exe 42", L""},
    {"Empty", L"", L""},
};

INSTANTIATE_TEST_SUITE_P(Table, SkipProgramNameTest, testing::ValuesIn(ProgramNameCases),
                         [](const testing::TestParamInfo<ProgramNameCase> &info) {
                             return info.param.name;
                         });

}  // namespace
