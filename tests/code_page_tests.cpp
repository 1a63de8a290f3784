// All text is single-byte in the system's ANSI code page, byte for byte: a client path with
// non-ASCII names of that code page reaches the client exactly, and one with characters outside it
// starts nothing usable. Each case runs in the code page it is written in: Wine takes a process's
// ANSI code page from its Unix locale, which CTest sets for each run of this program.
#include <gtest/gtest.h>

#include "windows_test_support.h"

namespace {

struct CodePageCase {
    const char *name;
    UINT codePage;
    const char *folder;  // bytes in that code page
    const char *client;
};

void PrintTo(const CodePageCase &c, std::ostream *out) { *out << c.name; }

const CodePageCase CodePageCases[] = {
    // 表示 (95 5C 8E A6) and ソ (83 5C): double-byte characters whose second byte is a backslash.
    {"ShiftJisSecondByteBackslash", 932, "\x95\x5C\x8E\xA6", "\x8A\xC7\x97\x9D\x83\x5C\x83\x74\x83\x67.exe"},
    // ﾂｰﾙ: single-byte katakana, from the upper half.
    {"ShiftJisHalfWidthKatakana", 932, "\xC2\xB0\xD9 admin", "\xB1\xC4\xDE.exe"},
    // Müller € and Señor: Latin letters and the euro sign (0x80).
    {"WesternLatin", 1252, "M\xFCller \x80", "Se\xF1or.exe"},
};

class CodePageTest : public FakeAdminTest, public testing::WithParamInterface<CodePageCase> {};

TEST_P(CodePageTest, ClientPathReachesTheClientByteForByte)
{
    const CodePageCase &c = GetParam();
    ASSERT_EQ(c.codePage, GetACP()) << "this case must run in ANSI code page " << c.codePage;
    const std::string folder = scratch_.path() + "\\" + c.folder;
    const std::string client = folder + "\\" + c.client;
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(ProgramPath("fake_admin.exe").c_str(), client.c_str(), FALSE));

    const RunResult run =
        RunCommandLine("\"" + ProgramPath("TesselMySqlStop.exe") + "\" \"" + client + "\" 3306");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ("\"" + client + "\" --user=tesadm --password=" + Password +
                  " --port=3306 --socket=\"TesselMySql3306\" shutdown",
              Record().values["command_line"]);
}

INSTANTIATE_TEST_SUITE_P(Table, CodePageTest, testing::ValuesIn(CodePageCases),
                         [](const testing::TestParamInfo<CodePageCase> &info) { return info.param.name; });

// The product starts the utility with a Unicode command line; a character that the ANSI code page
// lacks reaches it as "?", and the client it names is not found.
class OutsideTheCodePageTest : public FakeAdminTest {};

std::wstring Wide(const std::string &text)
{
    wchar_t wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, MAX_PATH);
    return wide;
}

TEST_F(OutsideTheCodePageTest, ClientPathStartsNothingAndExitsZero)
{
    // 管理 (Japanese) in a Western code page, é in the Japanese one.
    const std::wstring name = GetACP() == 932 ? L"Outil \u00E9" : L"\u7BA1\u7406";
    const std::wstring folder = Wide(scratch_.path()) + L"\\" + name;
    const std::wstring client = folder + L"\\fake_admin.exe";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring programDirectory = Wide(ProgramDirectory());
    ASSERT_TRUE(CopyFileW((programDirectory + L"\\fake_admin.exe").c_str(), client.c_str(), FALSE));

    std::wstring commandLine = L"\"" + programDirectory + L"\\TesselMySqlStop.exe\" \"" + client + L"\" 3306";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000));
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    EXPECT_EQ(0u, exitCode);
    EXPECT_FALSE(Record().exists) << Record().values["command_line"];
}

}  // namespace
