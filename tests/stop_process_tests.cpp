// The built utility, started with exact command lines, and what the stand-in admin client sees:
// the 32-bit client, and in a 64-bit Windows also the 64-bit one, as in the field.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <tuple>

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
        EXPECT_FALSE(record.exists) << record.values["command_line"];
    } else {
        ASSERT_TRUE(record.exists);
        EXPECT_EQ(Expand(c.command), record.values["command_line"]);
        EXPECT_EQ(client_.bits, record.values["bits"]);
        // The password is on the command line only. The rest of the environment came through:
        // the client found its record file by it.
        EXPECT_EQ("absent", record.values["password_variable"]);
    }
}

#define STOP_COMMAND(path, port) \
    "\"" path "\" --user=tesadm --password={pw} --port=" port " --socket=\"TesselMySql" port "\" shutdown"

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
    {"PasswordTooLong", "\"{fake}\" 3306", "0123456789012345678901234567890123456789012345678901234567890123", nullptr},
    {"ClientMissing", "\"{dir}\\missing.exe\" 3306", Password, nullptr},
};

INSTANTIATE_TEST_SUITE_P(
    Table, StopCommandLineTest, testing::Combine(testing::ValuesIn(ProcessCases), testing::ValuesIn(Clients)),
    [](const testing::TestParamInfo<std::tuple<ProcessCase, Client>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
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
                        "client saw " << record.values.at("error_mode") << ")";
    EXPECT_EQ(std::to_string(NoDialogErrorMode), record.values.at("error_mode"));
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

// Both handles of a started client are closed before RunStopCommand returns.
TEST_F(StopProcessTest, RunStopCommandLeavesNoHandleOpen)
{
    const std::string fake = ClientPath();
    RunStopCommand(fake.c_str(), "3306");  // first run: loads what process start needs once
    // Each run takes the password out of the environment.
    SetEnvironmentVariableA(AdminPasswordVariable, Password);
    const int before = HandlesOfThisProcess();
    ASSERT_GT(before, 0);
    RunStopCommand(fake.c_str(), "3306");
    const int after = HandlesOfThisProcess();

    EXPECT_TRUE(Record().ended);
    EXPECT_EQ(before, after);
}

// The password leaves the utility's environment whether or not the client is started.
TEST_F(StopProcessTest, RunStopCommandTakesThePasswordOutOfTheEnvironment)
{
    // A usable port starts the client; "x" is refused.
    for (const char *port : {"3306", "x"}) {
        SetEnvironmentVariableA(AdminPasswordVariable, Password);

        RunStopCommand(ClientPath().c_str(), port);

        EXPECT_EQ(0u, GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0)) << port;
        EXPECT_EQ(static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND), GetLastError()) << port;
    }
}

}  // namespace
