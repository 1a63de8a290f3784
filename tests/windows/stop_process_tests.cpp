// The built utility, started with exact command lines, and what the stand-in admin client sees:
// the 32-bit client, and in a 64-bit Windows also the 64-bit one, as in the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "filled_stack.h"
#include "stop_command.h"
#include "windows_test_support.h"

namespace {

const char *const Password = FakeAdminTest::Password;

struct Client {
    const char *name;
    const char *program;  // beside the test program
    const char *bits;     // as the client records it
};

void PrintTo(const Client &c, std::ostream *out) { *out << c.name; }

const Client Client32 = {"Client32", "fake_admin.exe", "32"};
const Client Client64 = {"Client64", "fake_admin64.exe", "64"};
const Client Clients[] = {Client32, Client64};

// scripts/test names the Windows each run of the suite is meant for; a run in the wrong one (a prefix
// left over with another architecture) would skip the 64-bit client's cases without a word.
TEST(Windows, IsTheOneThisRunIsFor)
{
    char wanted[16] = {};
    if (GetEnvironmentVariableA("TESSEL_WINDOWS", wanted, sizeof wanted) == 0)
        GTEST_SKIP() << "TESSEL_WINDOWS (win32 or win64) is not set";
    EXPECT_STREQ(wanted, IsWindows64Bit() ? "win64" : "win32");
}

class StopProcessTest : public FakeAdminTest {
protected:
    // A 64-bit client can only run in a 64-bit Windows; there its cases run, elsewhere they skip.
    void UseClient(const Client &client)
    {
        client_ = client;
        if (std::strcmp(client.bits, "64") == 0 && !IsWindows64Bit())
            GTEST_SKIP() << "a 64-bit client needs a 64-bit Windows";
    }

    std::string ClientPath() const { return ProgramPath(client_.program); }

    // Runs the utility with `tail` after its own quoted name, as the product starts it.
    RunResult RunUtility(const std::string &tail)
    {
        return RunCommandLine("\"" + ProgramPath("TesselMySqlStop.exe") + "\" " + tail);
    }

    // {fake} is the client's full path, {dir} the folder it is in, {FAKE} its name in capitals,
    // {pw} the password.
    std::string Expand(const std::string &text) const
    {
        std::string upperName = client_.program;
        for (char &c : upperName)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string expanded = ReplaceAll(text, "{fake}", ClientPath());
        expanded = ReplaceAll(expanded, "{dir}", ProgramDirectory());
        expanded = ReplaceAll(expanded, "{FAKE}", upperName);
        return ReplaceAll(expanded, "{pw}", Password);
    }

    Client client_ = Client32;
};

class ClientTest : public StopProcessTest, public testing::WithParamInterface<Client> {
protected:
    void SetUp() override
    {
        StopProcessTest::SetUp();
        UseClient(GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Each, ClientTest, testing::ValuesIn(Clients),
                         [](const testing::TestParamInfo<Client> &info) { return info.param.name; });

struct ProcessCase {
    const char *name;
    const char *tail;
    const char *password;  // null: the setting is missing
    const char *command;   // what the client receives; null: nothing may be started
};

void PrintTo(const ProcessCase &c, std::ostream *out) { *out << c.name; }

class StopCommandLineTest : public StopProcessTest,
                            public testing::WithParamInterface<std::tuple<ProcessCase, Client>> {
protected:
    void SetUp() override
    {
        StopProcessTest::SetUp();
        UseClient(std::get<1>(GetParam()));
    }
};

TEST_P(StopCommandLineTest, StartsExactCommandOrNothingAndExitsZero)
{
    const ProcessCase &c = std::get<0>(GetParam());
    SetEnvironmentVariableA(AdminPasswordVariable, c.password);

    const RunResult run = RunUtility(Expand(c.tail));

    ASSERT_TRUE(run.ended);
    EXPECT_EQ(0u, run.exitCode);
    FakeAdminRecord record = Record();
    if (c.command == nullptr) {
        EXPECT_FALSE(record.exists) << testing::PrintToString(record.values["command_line"]);
    } else {
        ASSERT_TRUE(record.exists);
        EXPECT_EQ(Expand(c.command), record.values["command_line"]);
        EXPECT_EQ(client_.bits, record.values["bits"]);
        // The password is on the command line only. The rest of the environment came through:
        // the client found its record file by it.
        EXPECT_EQ("absent", record.values["password_variable"]);
    }
}

#define STOP_COMMAND(path, port)                                                                        \
    "\"" path "\" --user=tesadm --password={pw} --port=" port " --socket=\"TesselMySql" port            \
    "\" shutdown"

const ProcessCase ProcessCases[] = {
    {"QuotedPathAndPort", "\"{fake}\" 3306", Password, STOP_COMMAND("{fake}", "3306")},
    {"QuotedPort", "\"{fake}\" \"3306\"", Password, STOP_COMMAND("{fake}", "3306")},
    {"UnquotedPath", "{fake} 42", Password, STOP_COMMAND("{fake}", "42")},
    {"TrailingBlankInPort", "\"{fake}\" 3306 ", Password, STOP_COMMAND("{fake}", "3306 ")},
    {"UpperCaseExtension", "\"{dir}\\{FAKE}\" 42", Password, STOP_COMMAND("{dir}\\{FAKE}", "42")},
    {"EmptyTail", "", Password, nullptr},
    {"NoPort", "\"{fake}\"", Password, nullptr},
    {"NoPath", "3306", Password, nullptr},
    {"PortZero", "\"{fake}\" 0", Password, nullptr},
    {"PortAboveRange", "\"{fake}\" 65536", Password, nullptr},
    {"OptionAfterPort", "\"{fake}\" \"1 --force\"", Password, nullptr},
    // Quoted as given, this path would start the client with an option of the caller's choosing.
    {"QuoteInPath", "{dir}\\fake_admin\" --injected \"\\..\\fake_admin.exe 42", Password, nullptr},
    {"PasswordMissing", "\"{fake}\" 3306", nullptr, nullptr},
    {"PasswordEmpty", "\"{fake}\" 3306", "", nullptr},
    {"PasswordWithBlank", "\"{fake}\" 3306", "pass word", nullptr},
    {"PasswordTooLong", "\"{fake}\" 3306",
     "0123456789012345678901234567890123456789012345678901234567890123", nullptr},
    {"ClientMissing", "\"{dir}\\missing.exe\" 3306", Password, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, StopCommandLineTest,
                         testing::Combine(testing::ValuesIn(ProcessCases), testing::ValuesIn(Clients)),
                         [](const testing::TestParamInfo<std::tuple<ProcessCase, Client>> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST_P(ClientTest, PathWithBlanksIsQuotedForTheClient)
{
    const std::string folder = scratch_.path() + "\\admin client";
    const std::string spaced = folder + "\\" + client_.program;
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(ClientPath().c_str(), spaced.c_str(), FALSE));

    const RunResult run = RunUtility("\"" + spaced + "\" 42");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(ReplaceAll(Expand(STOP_COMMAND("{fake}", "42")), ClientPath(), spaced),
              Record().values["command_line"]);
}

// The runtime start-up ends the utility's own name at any character up to a blank, a tab included;
// the tail it gives WinMain is then the caller's, and the client starts.
TEST_P(ClientTest, TabAfterItsOwnNameStillStartsTheClient)
{
    const RunResult run =
        RunCommandLine("\"" + ProgramPath("TesselMySqlStop.exe") + "\"\t\"" + ClientPath() + "\" 42");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Expand(STOP_COMMAND("{fake}", "42")), Record().values["command_line"]);
}

TEST_P(ClientTest, ReturnsOnlyAfterTheClientHasEnded)
{
    SetEnvironmentVariableA("FAKE_ADMIN_SLEEP_MS", "1500");

    const RunResult run = RunUtility("\"" + ClientPath() + "\" 3306");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(Record().ended);
    EXPECT_GE(run.milliseconds, 1500u);
}

TEST_P(ClientTest, ClientFailureStillExitsZero)
{
    SetEnvironmentVariableA("FAKE_ADMIN_EXIT", "7");

    const RunResult run = RunUtility("\"" + ClientPath() + "\" 3306");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(Record().ended);
}

TEST_P(ClientTest, ClientSeesNormalPriorityAndAZeroStartupRecord)
{
    RunUtility("\"" + ClientPath() + "\" 3306");

    FakeAdminRecord record = Record();
    // Wine starts every process at normal priority whatever the flag; Windows honours it.
    EXPECT_EQ(std::to_string(NORMAL_PRIORITY_CLASS), record.values.at("priority_class"));
    // Flags, position, size, console size, fill, show command, reserved bytes.
    EXPECT_EQ("0 0 0 0 0 0 0 0 0 0", record.values.at("startup"));
}

// On Windows the client inherits the utility's error mode, so a crash of the client, too, ends it
// without a system dialog.
TEST_P(ClientTest, ClientInheritsTheNoDialogErrorMode)
{
    RunUtility("\"" + ClientPath() + "\" 3306");

    FakeAdminRecord record = Record();
    ASSERT_TRUE(record.ended);
    if (IsWine())
        GTEST_SKIP() << "Wine does not pass the error mode on to the processes it starts (the "
                        "client saw "
                     << record.values.at("error_mode") << ")";
    EXPECT_EQ(std::to_string(NoDialogErrorMode), record.values.at("error_mode"));
}

// A caller that makes the environment block itself may put the variable in twice, in another letter
// case: the client inherits neither.
TEST_F(StopProcessTest, PasswordVariableGivenTwiceReachesTheClientInNeither)
{
    std::string environment;
    char *strings = GetEnvironmentStringsA();
    for (const char *entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1)
        environment.append(entry, std::strlen(entry) + 1);
    FreeEnvironmentStringsA(strings);
    environment.append("tessel_admin_password=Other$Pw", sizeof "tessel_admin_password=Other$Pw");
    environment += '\0';
    std::string commandLine =
        "\"" + ProgramPath("TesselMySqlStop.exe") + "\" \"" + ClientPath() + "\" 3306";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, &environment[0],
                               nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);

    FakeAdminRecord record = Record();
    ASSERT_TRUE(record.ended);
    EXPECT_EQ("absent", record.values["password_variable"]);
}

// The longest command line that fits is started; one more character and nothing is.
TEST_F(StopProcessTest, CommandOf255CharactersStartsAndOf256DoesNot)
{
    const std::string fake = ClientPath();
    const std::size_t unpadded = Expand(STOP_COMMAND("{fake}", "42")).size();
    ASSERT_LT(unpadded, CommandBufferSize - 1);

    for (std::size_t length : {CommandBufferSize - 1, CommandBufferSize}) {
        // Pad the path with ".\" and make up an odd difference with a longer password.
        const std::size_t padding = length - unpadded;
        std::string path = fake;
        for (std::size_t i = 0; i < padding / 2; ++i)
            path.insert(path.find_last_of('\\') + 1, ".\\");
        const std::string password = std::string(Password) + (padding % 2 ? "x" : "");
        SetEnvironmentVariableA(AdminPasswordVariable, password.c_str());
        DeleteFileA(recordPath_.c_str());

        const RunResult run = RunUtility("\"" + path + "\" 42");

        EXPECT_EQ(0u, run.exitCode);
        FakeAdminRecord record = Record();
        if (length < CommandBufferSize) {
            ASSERT_TRUE(record.exists);
            EXPECT_EQ(length, record.values["command_line"].size());
        } else {
            EXPECT_FALSE(record.exists);
        }
    }
}

// RunStopCommand run in this process, with what it asks of Windows recorded through this program's
// import table; the calls go on to the real functions. What the client cannot show under Wine (its
// priority, the creation flags) and what it leaves behind are checked here.
struct StopCalls {
    int starts = 0;
    const char *applicationName = nullptr;
    std::string commandLine;
    std::uintptr_t commandBuffer = 0;  // where the command line was
    const void *processSecurity = nullptr;
    const void *threadSecurity = nullptr;
    BOOL inheritHandles = FALSE;
    DWORD creationFlags = 0;
    const void *environment = nullptr;
    const char *currentDirectory = nullptr;
    STARTUPINFOA startup = {};
    PROCESS_INFORMATION process = {};
    std::uintptr_t argumentsAt =
        0;  // where RunStopCommand put the call's arguments: its frame's lower end
    std::vector<std::pair<HANDLE, DWORD>> waits;
    std::vector<HANDLE> closes;
    // The buffers the password was read into, as the calls were told them: where and how many bytes.
    std::vector<std::pair<std::uintptr_t, std::size_t>> passwordBuffers;
};

// What the hooks record into, and the real functions they go on to, while RunOnFilledStack runs.
StopCalls *Recording = nullptr;
decltype(&CreateProcessA) RealCreateProcessA = nullptr;
decltype(&WaitForSingleObject) RealWaitForSingleObject = nullptr;
decltype(&CloseHandle) RealCloseHandle = nullptr;

BOOL WINAPI RecordCreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processSecurity,
                                 LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                                 DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                                 LPSTARTUPINFOA startup, LPPROCESS_INFORMATION process)
{
    StopCalls &calls = *Recording;
    ++calls.starts;
    calls.applicationName = applicationName;
    calls.commandLine = commandLine;
    calls.commandBuffer = reinterpret_cast<std::uintptr_t>(commandLine);
    calls.processSecurity = processSecurity;
    calls.threadSecurity = threadSecurity;
    calls.inheritHandles = inheritHandles;
    calls.creationFlags = creationFlags;
    calls.environment = environment;
    calls.currentDirectory = currentDirectory;
    calls.startup = *startup;
    calls.argumentsAt = reinterpret_cast<std::uintptr_t>(&applicationName);
    const BOOL started =
        RealCreateProcessA(applicationName, commandLine, processSecurity, threadSecurity, inheritHandles,
                           creationFlags, environment, currentDirectory, startup, process);
    calls.process = *process;
    return started;
}

DWORD WINAPI RecordWaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    Recording->waits.emplace_back(handle, milliseconds);
    return RealWaitForSingleObject(handle, milliseconds);
}

BOOL WINAPI RecordCloseHandle(HANDLE handle)
{
    Recording->closes.push_back(handle);
    return RealCloseHandle(handle);
}

decltype(&GetEnvironmentVariableA) RealGetEnvironmentVariableA = nullptr;
decltype(&GetEnvironmentVariableW) RealGetEnvironmentVariableW = nullptr;
// The pattern the stack was filled with.
const char *FillPattern = nullptr;
std::size_t FillLength = 0;

// Windows may use all of the buffer a call is given, not only what the value takes (Wine writes the
// value alone): each buffer is filled first, so that a size larger than the caller's buffer shows as
// the overrun it would be. The narrow one with the stack's own pattern, so that it holds what the
// test chose before the value is read.
DWORD WINAPI FillingGetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size)
{
    if (buffer != nullptr) {
        Recording->passwordBuffers.emplace_back(reinterpret_cast<std::uintptr_t>(buffer), size);
        for (DWORD i = 0; i < size; ++i)
            buffer[i] = FillPattern[i % FillLength];
    }
    return RealGetEnvironmentVariableA(name, buffer, size);
}

DWORD WINAPI FillingGetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    if (buffer != nullptr) {
        Recording->passwordBuffers.emplace_back(reinterpret_cast<std::uintptr_t>(buffer),
                                                sizeof(wchar_t) * size);
        std::fill(buffer, buffer + size, L'\xFFFF');
    }
    return RealGetEnvironmentVariableW(name, buffer, size);
}

class RecordedStopTest : public FakeAdminTest {
protected:
    // Runs RunStopCommand for the stand-in client, recorded, with the stack it will use first filled
    // with `pattern` (`length` bytes, repeated); gives the upper end of that stack.
    std::uintptr_t RunOnFilledStack(const char *port, const char *pattern, std::size_t length)
    {
        ImportHook createProcess("CreateProcessA", reinterpret_cast<const void *>(RecordCreateProcessA));
        ImportHook wait("WaitForSingleObject",
                        reinterpret_cast<const void *>(RecordWaitForSingleObject));
        ImportHook close("CloseHandle", reinterpret_cast<const void *>(RecordCloseHandle));
        ImportHook ansiVariable("GetEnvironmentVariableA",
                                reinterpret_cast<const void *>(FillingGetEnvironmentVariableA));
        ImportHook wideVariable("GetEnvironmentVariableW",
                                reinterpret_cast<const void *>(FillingGetEnvironmentVariableW));
        RealGetEnvironmentVariableA = ansiVariable.original<decltype(&GetEnvironmentVariableA)>();
        RealGetEnvironmentVariableW = wideVariable.original<decltype(&GetEnvironmentVariableW)>();
        RealCreateProcessA = createProcess.original<decltype(&CreateProcessA)>();
        RealWaitForSingleObject = wait.original<decltype(&WaitForSingleObject)>();
        RealCloseHandle = close.original<decltype(&CloseHandle)>();
        Recording = &calls_;
        FillPattern = pattern;
        FillLength = length;
        const std::uintptr_t top =
            RunStopCommandBelowAGap(ProgramPath("fake_admin.exe"), port, pattern, length);
        Recording = nullptr;
        return top;
    }

    StopCalls calls_;
};

// True when `text` stands anywhere in [from, to).
bool MemoryHolds(std::uintptr_t from, std::uintptr_t to, const std::string &text)
{
    const char *begin = reinterpret_cast<const char *>(from);
    const char *end = reinterpret_cast<const char *>(to);
    return std::search(begin, end, text.begin(), text.end()) != end;
}

TEST_F(RecordedStopTest, StartsTheClientAsWindowsShouldAndClosesBothHandles)
{
    const char zero = 0;
    RunOnFilledStack("3306", &zero, 1);

    ASSERT_EQ(1, calls_.starts);
    EXPECT_EQ(nullptr, calls_.applicationName);
    EXPECT_EQ("\"" + ProgramPath("fake_admin.exe") + "\" --user=tesadm --password=" + Password +
                  " --port=3306 --socket=\"TesselMySql3306\" shutdown",
              calls_.commandLine);
    EXPECT_EQ(nullptr, calls_.processSecurity);
    EXPECT_EQ(nullptr, calls_.threadSecurity);
    EXPECT_FALSE(calls_.inheritHandles) << "the client would inherit every inheritable handle";
    // Normal priority and nothing else: no console hidden or detached.
    EXPECT_EQ(static_cast<DWORD>(NORMAL_PRIORITY_CLASS), calls_.creationFlags);
    EXPECT_EQ(nullptr, calls_.environment);
    EXPECT_EQ(nullptr, calls_.currentDirectory);
    STARTUPINFOA zeroStartup = {};
    zeroStartup.cb = sizeof zeroStartup;
    EXPECT_EQ(0, std::memcmp(&zeroStartup, &calls_.startup, sizeof zeroStartup));

    // One wait, on the client, without a limit; then the process handle and the thread handle.
    ASSERT_EQ(1u, calls_.waits.size());
    EXPECT_EQ(calls_.process.hProcess, calls_.waits[0].first);
    EXPECT_EQ(INFINITE, calls_.waits[0].second);
    EXPECT_EQ((std::vector<HANDLE>{calls_.process.hProcess, calls_.process.hThread}), calls_.closes);
    DWORD flags;
    EXPECT_FALSE(GetHandleInformation(calls_.process.hProcess, &flags));
    EXPECT_FALSE(GetHandleInformation(calls_.process.hThread, &flags));
    EXPECT_TRUE(Record().ended);
}

// The longest password the utility takes, each run of 4 of its bytes found nowhere else: a buffer
// wiped only in part, half of it say, keeps its tail.
const char LongestPassword[] = "q7Km2Zx9Lp4WcT8vRb3NhY6jGd1FsA5eUo0iXk7MtQ2wPz9yBn4HrV8gCl3JfE6";
static_assert(sizeof LongestPassword == AdminPasswordSize, "the longest password that fits");

// What RunStopCommand leaves on the stack, with the longest password: started, up to where it called
// CreateProcessA, its own buffers (deeper down, Windows' own functions may have left copies of the
// command line; the README says so); refused (port "x"), the whole stack below its caller, the
// frames of what it called included, such as the exact-form check's piece buffer.
TEST_F(RecordedStopTest, LeavesNoCopyOfThePasswordOrTheCommandOnItsStack)
{
    const std::string password = LongestPassword;
    std::string utf16Password;
    for (char c : password)
        utf16Password += std::string{c, '\0'};
    for (const char *port : {"3306", "x"}) {
        SetEnvironmentVariableA(AdminPasswordVariable, LongestPassword);
        calls_ = StopCalls();
        const char zero = 0;

        const std::uintptr_t top = RunOnFilledStack(port, &zero, 1);

        std::uintptr_t bottom = top - 16384;
        if (std::strcmp(port, "x") != 0) {
            ASSERT_EQ(1, calls_.starts) << "the command is too long for this folder";
            ASSERT_LT(calls_.argumentsAt, top);
            bottom = calls_.argumentsAt;
        } else {
            ASSERT_EQ(0, calls_.starts);
        }
        const bool commandFound = MemoryHolds(bottom, top, "--port=3306 --socket=");
        // Looked for first, reported after: reporting a failure uses more of the stack than the
        // gap above RunStopCommand's frame keeps.
        bool found[AdminPasswordSize] = {};
        bool foundWide[AdminPasswordSize] = {};
        for (std::size_t at = 0; at + 4 <= password.size(); ++at) {
            found[at] = MemoryHolds(bottom, top, password.substr(at, 4));
            foundWide[at] = MemoryHolds(bottom, top, utf16Password.substr(2 * at, 8));
        }
        for (std::size_t at = 0; at + 4 <= password.size(); ++at) {
            EXPECT_FALSE(found[at]) << "port " << port << ": the password's bytes " << at << " to "
                                    << at + 3;
            EXPECT_FALSE(foundWide[at])
                << "port " << port << ": the password's wide form of bytes " << at << " to " << at + 3;
        }
        EXPECT_FALSE(commandFound) << "port " << port << ": the command";
    }
}

// True when the two ranges of memory (where, how many bytes) do not overlap.
bool Apart(const std::pair<std::uintptr_t, std::size_t> &a,
           const std::pair<std::uintptr_t, std::size_t> &b)
{
    return a.first + a.second <= b.first || b.first + b.second <= a.first;
}

// Each read of the password is given the size of its own buffer: the calls may use all of it
// (the hook fills it), and the password still reaches the client, whatever its length up to the
// longest that fits, while a longer one is refused.
TEST_F(RecordedStopTest, EachPasswordBufferIsGivenItsOwnSize)
{
    for (std::size_t length : {std::size_t{1}, std::size_t{10}, AdminPasswordSize - 1, AdminPasswordSize,
                               2 * AdminPasswordSize - 1}) {
        const std::string password(length, 'p');
        SetEnvironmentVariableA(AdminPasswordVariable, password.c_str());
        DeleteFileA(recordPath_.c_str());
        calls_ = StopCalls();
        const char zero = 0;

        RunOnFilledStack("3306", &zero, 1);

        ASSERT_EQ(2u, calls_.passwordBuffers.size());
        const auto &ansi = calls_.passwordBuffers[0];
        const auto &wide = calls_.passwordBuffers[1];
        EXPECT_TRUE(Apart(wide, ansi))
            << "the wide read may write over the ANSI one (" << wide.second << " bytes at " << wide.first
            << ", " << ansi.second << " at " << ansi.first << ")";
        if (length < AdminPasswordSize) {
            ASSERT_EQ(1, calls_.starts) << length << " characters";
            EXPECT_NE(std::string::npos, calls_.commandLine.find(" --password=" + password + " "));
            // The command buffer, which CreateProcessA was given, lies beside them.
            const std::pair<std::uintptr_t, std::size_t> command(calls_.commandBuffer,
                                                                 CommandBufferSize);
            EXPECT_TRUE(Apart(ansi, command))
                << "the ANSI read may write over the command buffer (" << ansi.second << " bytes at "
                << ansi.first << ", " << command.second << " at " << command.first << ")";
            EXPECT_TRUE(Apart(wide, command))
                << "the wide read may write over the command buffer (" << wide.second << " bytes at "
                << wide.first << ", " << command.second << " at " << command.first << ")";
        } else {
            EXPECT_EQ(0, calls_.starts) << length << " characters";
        }
    }
}

// Whatever the stack held before, a password too long for its buffer is refused: printable text
// with a zero every eight bytes would pass for a short password wherever the buffer lies.
TEST_F(RecordedStopTest, PasswordTooLongStartsNothingWhateverTheStackHeld)
{
    SetEnvironmentVariableA(AdminPasswordVariable, std::string(AdminPasswordSize, 'p').c_str());
    const char printable[] = "Stale12";  // and its terminating zero

    RunOnFilledStack("3306", printable, sizeof printable);

    EXPECT_EQ(0, calls_.starts);
    EXPECT_FALSE(Record().exists) << testing::PrintToString(Record().values["command_line"]);
}

// The password leaves the utility's environment, and the C runtime's copy of it (what getenv
// reads), whether or not the client is started, whatever the letter case of its name.
TEST_F(StopProcessTest, RunStopCommandTakesThePasswordOutOfTheEnvironment)
{
    // A usable port starts the client; "x" is refused.
    for (const char *name : {"TESSEL_ADMIN_PASSWORD", "tessel_admin_password"})
        for (const char *port : {"3306", "x"}) {
            // _putenv puts it into the runtime's copy as well as into the process's environment.
            ASSERT_EQ(0, _putenv((std::string(name) + "=" + Password).c_str()));
            char *runtimeCopy = std::getenv(AdminPasswordVariable);
            ASSERT_NE(nullptr, runtimeCopy);
            ASSERT_NE(nullptr, _wgetenv(AdminPasswordVariableWide));  // the runtime's wide copy is made

            RunStopCommand(ClientPath().c_str(), port);

            EXPECT_EQ(0u, GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0))
                << name << " " << port;
            EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError()) << name << " " << port;
            EXPECT_EQ(nullptr, std::getenv(AdminPasswordVariable)) << name << " " << port;
            EXPECT_EQ(nullptr, _wgetenv(AdminPasswordVariableWide)) << name << " " << port;
            EXPECT_EQ(std::string(std::strlen(Password), '\0'),
                      std::string(runtimeCopy, std::strlen(Password)))
                << "the runtime's copy was not wiped (" << name << " " << port << ")";
        }
}

}  // namespace
