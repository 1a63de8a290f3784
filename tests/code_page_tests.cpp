// All text is single-byte in the system's ANSI code page, byte for byte: a client path with
// non-ASCII names of that code page reaches the client exactly, from an ANSI or a Unicode caller,
// and a path or password with characters outside it starts nothing. Each case runs in the code page it is written in: Wine takes a process's
// ANSI code page from its Unix locale, which CTest sets for each run of this program.
#include <gtest/gtest.h>

#include "stop_command.h"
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

    const std::string commandLine = "\"" + ProgramPath("TesselMySqlStop.exe") + "\" \"" + client + "\" 3306";
    const std::string expected = "\"" + client + "\" --user=tesadm --password=" + Password +
                                 " --port=3306 --socket=\"TesselMySql3306\" shutdown";

    for (bool unicodeCaller : {false, true}) {
        DeleteFileA(recordPath_.c_str());
        SetEnvironmentVariableA(AdminPasswordVariable, Password);
        const RunResult run = unicodeCaller ? RunCommandLine(Wide(commandLine)) : RunCommandLine(commandLine);

        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(expected, Record().values["command_line"]) << (unicodeCaller ? "Unicode" : "ANSI") << " caller";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CodePageTest, testing::ValuesIn(CodePageCases),
                         [](const testing::TestParamInfo<CodePageCase> &info) { return info.param.name; });

// The product starts the utility as a Unicode caller (an installer, a service). Windows gives the
// utility's ANSI view a look-alike for a character that the code page lacks (best-fit mapping): a
// letter without its accent, an ASCII backslash for a fullwidth one. A client at the look-alike path
// must not run, least of all with the password; nor may a look-alike password reach the client.
struct LookAlikeCase {
    const char *name;
    UINT codePage;
    const wchar_t *folder;    // the client's folder as the caller writes it; null: the build's client
    const char *lookAlike;    // where best-fit mapping leads instead, and a decoy client waits
    const wchar_t *password;  // as the caller sets it
    const wchar_t *utilityFolder = nullptr;  // where the utility itself is; null: the build's
};

void PrintTo(const LookAlikeCase &c, std::ostream *out) { *out << c.name; }

const LookAlikeCase LookAlikeCases[] = {
    {"ShiftJisAccentedFolder", 932, L"Outil \u00E9", "Outil e", L"Aq7#kLm2$Z"},
    {"ShiftJisAccentedPassword", 932, nullptr, nullptr, L"Aq7#kLm2$\u00E9"},
    {"WesternMacronFolder", 1252, L"\u0100 Tools", "A Tools", L"Aq7#kLm2$Z"},
    {"WesternFullwidthBackslash", 1252, L"Tools\uFF3Cadmin", "Tools\\admin", L"Aq7#kLm2$Z"},
    {"WesternMacronPassword", 1252, nullptr, nullptr, L"Aq7#kLm2$\u0101"},
    // In the utility's own path, a fullwidth quote becomes a double quote: the runtime start-up then
    // ends the program's name early, and the tail begins inside that path, with a program named
    // relative to the current folder and a port of its own.
    {"WesternFullwidthQuoteInItsOwnPath", 1252, nullptr, "y", L"Aq7#kLm2$Z",
     L"x\uFF02 y\\fake_admin.exe 42 \uFF02z"},
    // No look-alike: Windows puts "?" in place of each character.
    {"WesternKanjiFolder", 1252, L"\u7BA1\u7406", nullptr, L"Aq7#kLm2$Z"},
};

class LookAlikeTest : public FakeAdminTest, public testing::WithParamInterface<LookAlikeCase> {};

TEST_P(LookAlikeTest, StartsNothingAndExitsZero)
{
    const LookAlikeCase &c = GetParam();
    ASSERT_EQ(c.codePage, GetACP()) << "this case must run in ANSI code page " << c.codePage;
    const std::wstring programDirectory = Wide(ProgramDirectory());
    const std::wstring fakeAdmin = programDirectory + L"\\fake_admin.exe";
    std::wstring client = fakeAdmin;
    if (c.folder != nullptr) {
        const std::wstring folder = Wide(scratch_.path()) + L"\\" + c.folder;
        client = folder + L"\\fake_admin.exe";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        ASSERT_TRUE(CopyFileW(fakeAdmin.c_str(), client.c_str(), FALSE));
    }
    if (c.lookAlike != nullptr) {
        std::string decoy = scratch_.path();
        std::string rest = c.lookAlike;
        for (std::size_t end; (end = rest.find('\\')) != std::string::npos; rest.erase(0, end + 1))
            CreateDirectoryA((decoy += "\\" + rest.substr(0, end)).c_str(), nullptr);
        decoy += "\\" + rest;
        ASSERT_TRUE(CreateDirectoryA(decoy.c_str(), nullptr)) << decoy;
        ASSERT_TRUE(CopyFileA(ProgramPath("fake_admin.exe").c_str(), (decoy + "\\fake_admin.exe").c_str(), FALSE));
    }
    std::wstring utility = programDirectory + L"\\TesselMySqlStop.exe";
    if (c.utilityFolder != nullptr) {
        std::wstring folder = Wide(scratch_.path());
        std::wstring rest = c.utilityFolder;
        for (std::size_t end; (end = rest.find(L'\\')) != std::wstring::npos; rest.erase(0, end + 1))
            CreateDirectoryW((folder += L"\\" + rest.substr(0, end)).c_str(), nullptr);
        folder += L"\\" + rest;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring copy = folder + L"\\TesselMySqlStop.exe";
        ASSERT_TRUE(CopyFileW(utility.c_str(), copy.c_str(), FALSE));
        utility = copy;
    }
    SetEnvironmentVariableW(L"TESSEL_ADMIN_PASSWORD", c.password);
    // The utility's current folder is the scratch folder, where a relative look-alike leads.
    char previousFolder[MAX_PATH];
    GetCurrentDirectoryA(sizeof previousFolder, previousFolder);
    SetCurrentDirectoryA(scratch_.path().c_str());

    const RunResult run = RunCommandLine(L"\"" + utility + L"\" \"" + client + L"\" 3306");
    SetCurrentDirectoryA(previousFolder);

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_FALSE(Record().exists) << Record().values["command_line"];
}

INSTANTIATE_TEST_SUITE_P(Table, LookAlikeTest, testing::ValuesIn(LookAlikeCases),
                         [](const testing::TestParamInfo<LookAlikeCase> &info) { return info.param.name; });

}  // namespace
