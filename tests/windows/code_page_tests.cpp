// All text is in the system's ANSI code page, byte for byte: a client path or password with
// non-ASCII characters of that code page reaches the client exactly, from an ANSI or a Unicode
// caller, and a path or password with characters outside it starts nothing. Each case runs in the
// code page it is written in: Wine takes a process's ANSI code page from its Unix locale, which
// CTest sets for each run of this program, and UTF-8 (65001) from the manifest of a second build of
// it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filled_stack.h"
#include "stop_command.h"
#include "windows_test_support.h"

namespace {

// Whether wide text has an exact form in the code page, and that form is the given bytes.
struct ExactFormCase {
    const char *name;
    UINT codePage;
    std::wstring wide;
    std::string ansi;
    bool exact;
};

void PrintTo(const ExactFormCase &c, std::ostream *out) { *out << c.name; }

std::string Repeated(const std::string &text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

const ExactFormCase ExactFormCases[] = {
    {"ShiftJisDoubleByte", 932, L"\u8868\u793A\u30BD", "\x95\x5C\x8E\xA6\x83\x5C", true},
    // More double-byte characters than one piece of the conversion holds.
    {"ShiftJisLongDoubleByte", 932, std::wstring(45, L'\u8868'), Repeated("\x95\x5C", 45), true},
    {"ShiftJisAccentLookAlike", 932, L"Outil \u00E9", "Outil e", false},
    {"ShiftJisAnsiLonger", 932, L"3306", "33066", false},
    {"ShiftJisAnsiShorter", 932, L"3306", "330", false},
    {"WesternLatin", 1252, L"M\u00FCller \u20AC", "M\xFCller \x80", true},
    {"WesternMacronLookAlike", 1252, L"\u0100", "A", false},
    // No look-alike: the default character, "?".
    {"WesternKanjiDefault", 1252, L"Aq7\u4E00", "Aq7?", false},
    {"WesternLoneSurrogate", 1252, L"a\xD800", "a?", false},
    {"WesternPairAcrossPieces", 1252, std::wstring(31, L'a') + L"\xD83D\xDE00",
     std::string(31, 'a') + "??", false},
    {"WesternEmpty", 1252, L"", "", true},
    // A surrogate pair across units 32 and 33 (the first piece and the second) or 64 and 65.
    {"Utf8PairAcrossPieces", 65001, std::wstring(31, L'a') + L"\xD83D\xDE00",
     std::string(31, 'a') + "\xF0\x9F\x98\x80", true},
    {"Utf8PairAcrossLaterPieces", 65001,
     std::wstring(63, L'a') + L"\xD83D\xDE00"
                              L"b",
     std::string(63, 'a') + "\xF0\x9F\x98\x80" + "b", true},
    // More two-byte characters than one piece holds.
    {"Utf8LongTwoByte", 65001, std::wstring(45, L'\u00FC'), Repeated("\xC3\xBC", 45), true},
    {"Utf8LoneSurrogate", 65001, L"a\xD800", "a\xEF\xBF\xBD", false},
    {"Utf8AnsiShorter", 65001, L"M\u00FCller", "M\xC3\xBCll", false},
};

class ExactFormTest : public testing::TestWithParam<ExactFormCase> {};

TEST_P(ExactFormTest, HoldsOnlyForTheExactForm)
{
    const ExactFormCase &c = GetParam();
    ASSERT_EQ(c.codePage, GetACP()) << "this case must run in ANSI code page " << c.codePage;
    EXPECT_EQ(c.exact, HasExactAnsiForm(c.wide.c_str(), c.wide.size(), c.ansi.c_str()));
    // The same text as the tail of a command line, after the program's name.
    EXPECT_EQ(c.exact, IsCallersExactTail(c.ansi.c_str(), (L"\"C:\\T.exe\" " + c.wide).c_str()));
}

INSTANTIATE_TEST_SUITE_P(Table, ExactFormTest, testing::ValuesIn(ExactFormCases),
                         [](const testing::TestParamInfo<ExactFormCase> &info) {
                             return info.param.name;
                         });

// RunStopCommand in this process, with the password's variable set by an ANSI caller: the client
// gets it whole. Wine 8's GetEnvironmentVariableA cuts a multi-byte value short (it counts
// characters, not bytes), where Windows gives it whole; its import is pointed at a function that
// gives the value as Windows does, from the real wide function and the real conversion.
DWORD WINAPI WholeGetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    const std::wstring wideName = Wide(name);
    std::vector<wchar_t> value(32768);
    const DWORD units = GetEnvironmentVariableW(wideName.c_str(), value.data(), value.size());
    if (units == 0)
        return 0;  // with the wide call's last error: not found, or empty
    const int bytes = WideCharToMultiByte(CP_ACP, 0, value.data(), units, nullptr, 0, nullptr, nullptr);
    if (buffer == nullptr || static_cast<DWORD>(bytes) >= size)
        return bytes + 1;
    WideCharToMultiByte(CP_ACP, 0, value.data(), units, buffer, bytes, nullptr, nullptr);
    buffer[bytes] = '\0';
    return bytes;
}

std::string *StartedCommand = nullptr;
decltype(&CreateProcessA) RealCreateProcessA = nullptr;

BOOL WINAPI RecordCreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processSecurity,
                                 LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                                 DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                                 LPSTARTUPINFOA startup, LPPROCESS_INFORMATION process)
{
    *StartedCommand = commandLine;
    return RealCreateProcessA(applicationName, commandLine, processSecurity, threadSecurity,
                              inheritHandles, creationFlags, environment, currentDirectory, startup,
                              process);
}

struct PasswordCase {
    const char *name;
    UINT codePage;
    std::string password;  // bytes in that code page
};

void PrintTo(const PasswordCase &c, std::ostream *out) { *out << c.name; }

const PasswordCase PasswordCases[] = {
    // Ten characters in twelve bytes.
    {"ShiftJisDoubleByte", 932, "Aq7#\x95\x5C\x8E\xA6kLm2"},
    // A double-byte character in the first of two pieces of the conversion.
    {"ShiftJisDoubleByteInTheFirstPiece", 932, "\x95\x5C" + std::string(35, 'a')},
    {"WesternLatin", 1252, "Aq7#\xFC\x80kLm2"},
    // A character outside the BMP across units 32 and 33, and a two-byte one in the first piece.
    {"Utf8PairAcrossPieces", 65001, std::string(31, 'a') + "\xF0\x9F\x98\x80"},
    {"Utf8TwoByteInTheFirstPiece", 65001, "\xC3\xBC" + std::string(32, 'a')},
};

class PasswordTest : public FakeAdminTest, public testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, ReachesTheClientWhole)
{
    const PasswordCase &c = GetParam();
    ASSERT_EQ(c.codePage, GetACP()) << "this case must run in ANSI code page " << c.codePage;
    ASSERT_LT(c.password.size(), AdminPasswordSize);
    ASSERT_TRUE(SetEnvironmentVariableA(AdminPasswordVariable, c.password.c_str()));
    std::string started;
    StartedCommand = &started;
    {
        ImportHook variable("GetEnvironmentVariableA",
                            reinterpret_cast<const void *>(WholeGetEnvironmentVariableA));
        ImportHook createProcess("CreateProcessA", reinterpret_cast<const void *>(RecordCreateProcessA));
        RealCreateProcessA = createProcess.original<decltype(&CreateProcessA)>();
        // Stale bytes after the password's in its buffers, as a long-running caller's stack has.
        RunStopCommandBelowAGap(ProgramPath("fake_admin.exe"), "3306", "Stale", 5);
    }
    StartedCommand = nullptr;

    EXPECT_EQ("\"" + ProgramPath("fake_admin.exe") + "\" --user=tesadm --password=" + c.password +
                  " --port=3306 --socket=\"TesselMySql3306\" shutdown",
              started);
    EXPECT_TRUE(Record().ended);
}

INSTANTIATE_TEST_SUITE_P(Table, PasswordTest, testing::ValuesIn(PasswordCases),
                         [](const testing::TestParamInfo<PasswordCase> &info) {
                             return info.param.name;
                         });

struct CodePageCase {
    const char *name;
    UINT codePage;
    const char *folder;  // bytes in that code page
    const char *client;
    const char *password = FakeAdminTest::Password;  // bytes in that code page
};

void PrintTo(const CodePageCase &c, std::ostream *out) { *out << c.name; }

const CodePageCase CodePageCases[] = {
    // 表示 (95 5C 8E A6) and ソ (83 5C): double-byte characters whose second byte is a backslash.
    {"ShiftJisSecondByteBackslash", 932, "\x95\x5C\x8E\xA6",
     "\x8A\xC7\x97\x9D\x83\x5C\x83\x74\x83\x67.exe"},
    // ﾂｰﾙ: single-byte katakana, from the upper half.
    {"ShiftJisHalfWidthKatakana", 932, "\xC2\xB0\xD9 admin", "\xB1\xC4\xDE.exe"},
    // Müller € and Señor: Latin letters and the euro sign (0x80).
    {"WesternLatin", 1252, "M\xFCller \x80", "Se\xF1or.exe"},
    // Passwords: 表示 (a second byte that is a backslash), and Latin letters with the euro sign.
    {"ShiftJisPassword", 932, "admin", "fake_admin.exe", "Aq7#\x95\x5C\x8E\xA6kLm2"},
    {"WesternPassword", 1252, "admin", "fake_admin.exe", "Aq7#\xFC\x80kLm2"},
};

class CodePageTest : public FakeAdminTest, public testing::WithParamInterface<CodePageCase> {};

TEST_P(CodePageTest, ClientPathAndPasswordReachTheClientByteForByte)
{
    const CodePageCase &c = GetParam();
    ASSERT_EQ(c.codePage, GetACP()) << "this case must run in ANSI code page " << c.codePage;
    if (IsWine() && c.codePage == 932 && std::string(c.password) != Password)
        GTEST_SKIP() << "Wine 8's GetEnvironmentVariableA cuts a double-byte value short (it counts "
                        "characters, not bytes), so the utility refuses it there";
    const std::string folder = scratch_.path() + "\\" + c.folder;
    const std::string client = folder + "\\" + c.client;
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(ProgramPath("fake_admin.exe").c_str(), client.c_str(), FALSE));

    const std::string commandLine =
        "\"" + ProgramPath("TesselMySqlStop.exe") + "\" \"" + client + "\" 3306";
    const std::string expected = "\"" + client + "\" --user=tesadm --password=" + c.password +
                                 " --port=3306 --socket=\"TesselMySql3306\" shutdown";

    for (bool unicodeCaller : {false, true}) {
        DeleteFileA(recordPath_.c_str());
        SetEnvironmentVariableA(AdminPasswordVariable, c.password);
        const RunResult run =
            unicodeCaller ? RunCommandLine(Wide(commandLine)) : RunCommandLine(commandLine);

        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(expected, Record().values["command_line"])
            << (unicodeCaller ? "Unicode" : "ANSI") << " caller";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CodePageTest, testing::ValuesIn(CodePageCases),
                         [](const testing::TestParamInfo<CodePageCase> &info) {
                             return info.param.name;
                         });

// The product starts the utility as a Unicode caller (an installer, a service). Windows gives the
// utility's ANSI view a look-alike for a character that the code page lacks (best-fit mapping): a
// letter without its accent, an ASCII backslash for a fullwidth one. A client at the look-alike path
// must not run, least of all with the password; nor may a look-alike password reach the client.
struct LookAlikeCase {
    const char *name;
    UINT codePage;
    // As the caller writes it: {utility} is the utility's path, {client} the build's stand-in client;
    // relative paths lead from the scratch folder, the utility's current folder.
    const wchar_t *commandLine;
    const wchar_t *clientFolder;  // made in the scratch folder, with a client in it (or null)
    const char *decoyFolder;      // where the utility's ANSI view leads instead, with a decoy client
    const wchar_t *password = L"Aq7#kLm2$Z";
    const wchar_t *utilityFolder = nullptr;  // a copy of the utility is started there (or null)
    bool byApplicationName = false;  // started as lpApplicationName: the first word is the caller's
};

void PrintTo(const LookAlikeCase &c, std::ostream *out) { *out << c.name; }

const wchar_t *const Plain = L"\"{utility}\" \"{client}\" 3306";

const LookAlikeCase LookAlikeCases[] = {
    {"ShiftJisAccentedFolder", 932, L"\"{utility}\" \"Outil \u00E9\\fake_admin.exe\" 3306",
     L"Outil \u00E9", "Outil e"},
    {"ShiftJisAccentedPassword", 932, Plain, nullptr, nullptr, L"Aq7#kLm2$\u00E9"},
    {"WesternMacronFolder", 1252, L"\"{utility}\" \"\u0100 Tools\\fake_admin.exe\" 3306",
     L"\u0100 Tools", "A Tools"},
    {"WesternFullwidthBackslash", 1252, L"\"{utility}\" \"Tools\uFF3Cadmin\\fake_admin.exe\" 3306",
     L"Tools\uFF3Cadmin", "Tools\\admin"},
    {"WesternMacronPassword", 1252, Plain, nullptr, nullptr, L"Aq7#kLm2$\u0101"},
    // No look-alike: Windows puts "?" in place of each character.
    {"WesternKanjiFolder", 1252, L"\"{utility}\" \"\u7BA1\u7406\\fake_admin.exe\" 3306", L"\u7BA1\u7406",
     nullptr},
    {"WesternKanjiPassword", 1252, Plain, nullptr, nullptr, L"Aq7#kLm2\u4E00"},
    // In the utility's own path, a fullwidth quote becomes a double quote: the runtime start-up then
    // ends the program's name early, and the tail begins inside that path, with a program named
    // relative to the current folder and a port of its own.
    {"WesternFullwidthQuoteInItsOwnPath", 1252, Plain, nullptr, "y", L"Aq7#kLm2$Z",
     L"x\uFF02 y\\fake_admin.exe 42 \uFF02z"},
    // The same with a first word of the caller's choosing: the ANSI tail then runs on past the end of
    // the caller's, with port 42 where the caller wrote 4.
    {"WesternFullwidthQuoteInTheFirstWord", 1252, L"\"x\uFF02 {client} 42\uFF02\" {client} 4", nullptr,
     nullptr, L"Aq7#kLm2$Z", nullptr, true},
    // The runtime start-up takes a byte from 0x80 up for a blank: an unquoted tail that begins with
    // one loses it, and would name another program.
    {"WesternUnquotedTailFromAnUmlaut", 1252, L"\"{utility}\" \u00DCber\\fake_admin.exe 3306",
     L"\u00DCber", "ber"},
};

std::wstring ReplaceAllWide(std::wstring text, const std::wstring &from, const std::wstring &to)
{
    for (std::size_t at = text.find(from); at != std::wstring::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class LookAlikeTest : public FakeAdminTest, public testing::WithParamInterface<LookAlikeCase> {
protected:
    // Makes FOLDER (and the folders on the way) in the scratch folder; gives its full path.
    std::wstring MakeFolder(const std::wstring &folder)
    {
        std::wstring path = Wide(scratch_.path());
        std::wstring rest = folder;
        for (std::size_t end; (end = rest.find(L'\\')) != std::wstring::npos; rest.erase(0, end + 1))
            CreateDirectoryW((path += L"\\" + rest.substr(0, end)).c_str(), nullptr);
        path += L"\\" + rest;
        EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        return path;
    }
};

TEST_P(LookAlikeTest, StartsNothingAndExitsZero)
{
    const LookAlikeCase &c = GetParam();
    ASSERT_EQ(c.codePage, GetACP()) << "this case must run in ANSI code page " << c.codePage;
    const std::wstring fakeAdmin = Wide(ProgramPath("fake_admin.exe"));
    if (c.clientFolder != nullptr) {
        ASSERT_TRUE(CopyFileW(fakeAdmin.c_str(),
                              (MakeFolder(c.clientFolder) + L"\\fake_admin.exe").c_str(), FALSE));
    }
    if (c.decoyFolder != nullptr) {
        ASSERT_TRUE(CopyFileW(fakeAdmin.c_str(),
                              (MakeFolder(Wide(c.decoyFolder)) + L"\\fake_admin.exe").c_str(), FALSE));
    }
    std::wstring utility = Wide(ProgramPath("TesselMySqlStop.exe"));
    if (c.utilityFolder != nullptr) {
        const std::wstring copy = MakeFolder(c.utilityFolder) + L"\\TesselMySqlStop.exe";
        ASSERT_TRUE(CopyFileW(utility.c_str(), copy.c_str(), FALSE));
        utility = copy;
    }
    const std::wstring commandLine =
        ReplaceAllWide(ReplaceAllWide(c.commandLine, L"{utility}", utility), L"{client}", fakeAdmin);
    SetEnvironmentVariableW(AdminPasswordVariableWide, c.password);
    char previousFolder[MAX_PATH];
    GetCurrentDirectoryA(sizeof previousFolder, previousFolder);
    SetCurrentDirectoryA(scratch_.path().c_str());

    const RunResult run =
        RunCommandLine(commandLine, 30000, c.byApplicationName ? utility.c_str() : nullptr);
    SetCurrentDirectoryA(previousFolder);

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_FALSE(Record().exists) << testing::PrintToString(Record().values["command_line"]);
}

INSTANTIATE_TEST_SUITE_P(Table, LookAlikeTest, testing::ValuesIn(LookAlikeCases),
                         [](const testing::TestParamInfo<LookAlikeCase> &info) {
                             return info.param.name;
                         });

}  // namespace
