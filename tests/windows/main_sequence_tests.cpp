// The whole main sequence, run in this process: the error mode set before anything else, what a
// failed class registration (the class itself or its probe window) prevents, what a previous
// instance leaves out, a missing tail, and what a normal run leaves behind (COM initialised, the pen
// deleted).
//
// WinMain splits only a tail that is exactly the caller's own, so a run that starts the client
// happens in a child of this program whose command line ends in that tail: the test runs again
// there, alone, and the child's result is the test's.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "line_control.h"
#include "stop_command_text.h"
#include "windows_test_support.h"

namespace {

const char ChildVariable[] = "MAIN_SEQUENCE_CHILD";

bool InChild() { return GetEnvironmentVariableA(ChildVariable, nullptr, 0) > 0; }

// The tail of this process's command line, found as the runtime start-up finds WinMain's.
char *OwnTail()
{
    char *position = GetCommandLineA();
    bool quoted = false;
    for (; *position > ' ' || (*position != '\0' && quoted); ++position) {
        if (*position == '"')
            quoted = !quoted;
    }
    while (*position != '\0' && *position <= ' ')
        ++position;
    return position;
}

// Runs the current test again in a child of this program, started with `tail`; gives the child's
// exit status (GoogleTest's: 0 when it passed). Its output goes to OUTPUT_FILE and is shown, each
// line marked as the child's, only when the child failed: a summary of the child's own would count
// twice where the lines of test programs are counted (the test kit does).
DWORD RunThisTestInAChild(const std::string &tail, const std::string &outputFile)
{
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    SetEnvironmentVariableA("GTEST_FILTER", name.c_str());
    SetEnvironmentVariableA(ChildVariable, "1");

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::string commandLine = "\"" + ProgramPath("main_sequence_tests.exe") + "\" " + tail;
    PROCESS_INFORMATION process = {};
    DWORD exitCode = 1;
    if (output != INVALID_HANDLE_VALUE &&
        CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    SetEnvironmentVariableA("GTEST_FILTER", nullptr);
    SetEnvironmentVariableA(ChildVariable, nullptr);

    if (exitCode != 0) {
        std::ifstream file(outputFile);
        std::string report;
        for (std::string line; std::getline(file, line);)
            report += "child: " + line + "\n";
        ADD_FAILURE() << "the run in the child failed:\n" << report;
    }
    return exitCode;
}

// The C runtime's start-up copies of the environment, which this program was started with.
extern "C" __declspec(dllimport) char **__initenv;
extern "C" __declspec(dllimport) wchar_t **__winitenv;

// The entry of the runtime's copy `entries` that holds `text`, or null.
template <typename Char>
Char *EntryHolding(Char **entries, const std::basic_string<Char> &text)
{
    for (; entries != nullptr && *entries != nullptr; ++entries) {
        if (std::basic_string<Char>(*entries).find(text) != std::basic_string<Char>::npos)
            return *entries;
    }
    return nullptr;
}

// The pens the line class creates, recorded through this program's import table.
std::vector<HPEN> CreatedPens;
decltype(&CreatePen) RealCreatePen = nullptr;

HPEN WINAPI RecordCreatePen(int style, int width, COLORREF colour)
{
    const HPEN pen = RealCreatePen(style, width, colour);
    CreatedPens.push_back(pen);
    return pen;
}

class MainSequenceTest : public FakeAdminTest {
protected:
    // Runs WinMain from the default error mode, which it must leave set to allow no system dialog.
    int RunMainSequence(char *tail, HINSTANCE previous = nullptr)
    {
        SetErrorMode(0);
        ImportHook createPen("CreatePen", reinterpret_cast<const void *>(RecordCreatePen));
        RealCreatePen = createPen.original<decltype(&CreatePen)>();
        CreatedPens.clear();
        return WinMain(GetModuleHandleA(nullptr), previous, tail, SW_SHOWNORMAL);
    }

    std::string ClientTail() const { return "\"" + ProgramPath("fake_admin.exe") + "\" 3306"; }

    void TearDown() override { SetErrorMode(0); }
};

// Runs first: COM must still be uninitialised on this thread.
TEST_F(MainSequenceTest, ClassAlreadyRegisteredEndsTheRunBeforeAnythingElse)
{
    WNDCLASSA taken = {};
    taken.lpfnWndProc = DefWindowProcA;
    taken.hInstance = GetModuleHandleA(nullptr);
    taken.lpszClassName = "TesselLine";
    ASSERT_NE(0, RegisterClassA(&taken));
    std::string tail = ClientTail();

    EXPECT_EQ(0, RunMainSequence(&tail[0]));

    // Set even on this shortest of runs: it is the first step.
    EXPECT_EQ(NoDialogErrorMode, GetErrorMode());
    EXPECT_FALSE(Record().exists);
    EXPECT_TRUE(CreatedPens.empty());
    EXPECT_EQ(nullptr, GrayPen);
    // S_OK, not S_FALSE: the run did not initialise COM.
    EXPECT_EQ(S_OK, CoInitialize(nullptr));
    CoUninitialize();
    // The password is forgotten all the same.
    EXPECT_EQ(0u, GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0));
    UnregisterClassA("TesselLine", GetModuleHandleA(nullptr));
}

// A registration that fails outright (Windows out of class atoms, say, which Wine cannot be made
// to be: the import is hooked) ends the run as one refused for a class already there, and the
// password is forgotten there too, in the runtime's copy as well as in the environment.
ATOM WINAPI FailRegisterClassA(const WNDCLASSA *)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

TEST_F(MainSequenceTest, FailedRegistrationForgetsThePasswordEverywhere)
{
    ASSERT_EQ(0, _putenv((std::string(AdminPasswordVariable) + "=" + Password).c_str()));
    char *runtimeCopy = std::getenv(AdminPasswordVariable);
    ASSERT_NE(nullptr, runtimeCopy);
    std::string tail = ClientTail();
    int result = -1;
    {
        ImportHook registration("RegisterClassA", reinterpret_cast<const void *>(FailRegisterClassA));
        result = RunMainSequence(&tail[0]);
    }

    EXPECT_EQ(0, result);
    EXPECT_FALSE(Record().exists);
    EXPECT_EQ(0u, GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0));
    EXPECT_EQ(nullptr, std::getenv(AdminPasswordVariable));
    EXPECT_EQ(std::string(std::strlen(Password), '\0'), std::string(runtimeCopy, std::strlen(Password)));
    WNDCLASSA line = {};
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "TesselLine", &line));
    // The failed registration kept no pen.
    EXPECT_EQ(nullptr, GrayPen);
    for (HPEN pen : CreatedPens)
        EXPECT_EQ(0u, GetObjectType(pen));
}

// Refuses every STATIC window made on this thread while installed, as Windows lets a CBT hook do.
int StaticWindowsRefused = 0;

LRESULT CALLBACK RefuseStaticWindows(int code, WPARAM wParam, LPARAM lParam)
{
    char name[16] = {};
    if (code == HCBT_CREATEWND && GetClassNameA(reinterpret_cast<HWND>(wParam), name, sizeof name) > 0 &&
        lstrcmpiA(name, "STATIC") == 0) {
        ++StaticWindowsRefused;
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Without the probe window there is no STATIC procedure for the line class to hand its messages
// to: a failed registration like any other, so the run ends before COM and the client. In a child
// whose own tail names the client, which a run that went on would start.
TEST_F(MainSequenceTest, ProbeWindowRefusedEndsTheRunBeforeAnythingElse)
{
    if (!InChild()) {
        EXPECT_EQ(0u, RunThisTestInAChild(ClientTail(), scratch_.path() + "\\child.txt"));
        return;
    }
    ASSERT_EQ(ClientTail(), OwnTail());
    StaticWindowsRefused = 0;
    HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseStaticWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);

    const int result = RunMainSequence(OwnTail());
    UnhookWindowsHookEx(hook);

    EXPECT_EQ(0, result);
    EXPECT_EQ(1, StaticWindowsRefused);
    EXPECT_FALSE(Record().exists);
    WNDCLASSA line = {};
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "TesselLine", &line));
    EXPECT_EQ(nullptr, GrayPen);
    for (HPEN pen : CreatedPens)
        EXPECT_EQ(0u, GetObjectType(pen));
    // S_OK: the run did not initialise COM.
    EXPECT_EQ(S_OK, CoInitialize(nullptr));
    CoUninitialize();
    EXPECT_EQ(0u, GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0));
    UnregisterClassA("TesselLine", GetModuleHandleA(nullptr));
}

TEST_F(MainSequenceTest, NormalRunRegistersTheClassStopsAndReleasesThePen)
{
    if (!InChild()) {
        EXPECT_EQ(0u, RunThisTestInAChild(ClientTail(), scratch_.path() + "\\child.txt"));
        return;
    }
    ASSERT_EQ(ClientTail(), OwnTail());
    // This child was started with the password in its environment, so the runtime's start-up copies
    // hold it.
    const std::string password = Password;
    const std::wstring widePassword = Wide(password);
    char *startupEntry = EntryHolding(__initenv, password);
    wchar_t *wideStartupEntry = EntryHolding(__winitenv, widePassword);
    ASSERT_NE(nullptr, startupEntry);
    ASSERT_NE(nullptr, wideStartupEntry);
    const std::size_t entryLength = std::strlen(startupEntry);
    const std::size_t wideEntryLength = std::wcslen(wideStartupEntry);

    EXPECT_EQ(0, RunMainSequence(OwnTail()));

    // Cut out and wiped.
    EXPECT_EQ(nullptr, EntryHolding(__initenv, password));
    EXPECT_EQ(nullptr, EntryHolding(__winitenv, widePassword));
    EXPECT_EQ(std::string(entryLength, '\0'), std::string(startupEntry, entryLength));
    EXPECT_EQ(std::wstring(wideEntryLength, L'\0'), std::wstring(wideStartupEntry, wideEntryLength));
    EXPECT_EQ(nullptr, std::getenv(AdminPasswordVariable));
    EXPECT_EQ(NoDialogErrorMode, GetErrorMode());
    EXPECT_TRUE(Record().ended);
    WNDCLASSA line = {};
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "TesselLine", &line));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(LineWndProc), line.lpfnWndProc);
    // The one pen of the run is no longer a GDI object, and its handle is cleared.
    ASSERT_EQ(1u, CreatedPens.size());
    EXPECT_EQ(0u, GetObjectType(CreatedPens[0]));
    EXPECT_EQ(nullptr, GrayPen);
    // S_FALSE: the run initialised COM on this thread and left it so.
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
}

// A previous instance leaves the class out, and nothing else.
TEST_F(MainSequenceTest, PreviousInstanceRegistersNoClassAndStillStops)
{
    if (!InChild()) {
        EXPECT_EQ(0u, RunThisTestInAChild(ClientTail(), scratch_.path() + "\\child.txt"));
        return;
    }
    ASSERT_EQ(ClientTail(), OwnTail());

    EXPECT_EQ(0, RunMainSequence(OwnTail(), GetModuleHandleA(nullptr)));

    WNDCLASSA line = {};
    EXPECT_FALSE(GetClassInfoA(GetModuleHandleA(nullptr), "TesselLine", &line));
    EXPECT_TRUE(CreatedPens.empty());
    EXPECT_TRUE(Record().ended);
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
}

// Last: it initialises COM and registers the class in this process.
TEST_F(MainSequenceTest, NullTailStartsNothingAndReturnsZero)
{
    EXPECT_EQ(0, RunMainSequence(nullptr));

    EXPECT_FALSE(Record().exists);
    EXPECT_EQ(0u, GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0));
    UnregisterClassA("TesselLine", GetModuleHandleA(nullptr));
}

}  // namespace
