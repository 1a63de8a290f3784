// The built utility, started with exact command lines, and what the stand-in admin client sees.
#include <gtest/gtest.h>

#include <cstring>

#include "stop_command.h"
#include "windows_test_support.h"

namespace {

const char *const Password = FakeAdminTest::Password;

class StopProcessTest : public FakeAdminTest {
protected:
    // Runs the utility with `tail` after its own quoted name, as the product starts it.
    RunResult RunUtility(const std::string &tail)
    {
        return RunCommandLine("\"" + ProgramPath("TesselMySqlStop.exe") + "\" " + tail);
    }
};

// {fake} is the stand-in client's full path, {dir} the folder it is in, {pw} the password.
std::string Expand(const std::string &text)
{
    std::string expanded = ReplaceAll(text, "{fake}", ProgramPath("fake_admin.exe"));
    expanded = ReplaceAll(expanded, "{dir}", ProgramDirectory());
    return ReplaceAll(expanded, "{pw}", Password);
}

struct ProcessCase {
    const char *name;
    const char *tail;
    const char *password;  // null: the setting is missing
    const char *command;   // what the client receives; null: nothing may be started
};

void PrintTo(const ProcessCase &c, std::ostream *out) { *out << c.name; }

class StopCommandLineTest : public StopProcessTest, public testing::WithParamInterface<ProcessCase> {};

TEST_P(StopCommandLineTest, StartsExactCommandOrNothingAndExitsZero)
{
    const ProcessCase &c = GetParam();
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
    }
}

#define STOP_COMMAND(path, port) \
    "\"" path "\" --user=tesadm --password={pw} --port=" port " --socket=\"TesselMySql" port "\" shutdown"

const ProcessCase ProcessCases[] = {
    {"QuotedPathAndPort", "\"{fake}\" 3306", Password, STOP_COMMAND("{fake}", "3306")},
    {"QuotedPort", "\"{fake}\" \"3306\"", Password, STOP_COMMAND("{fake}", "3306")},
    {"UnquotedPath", "{fake} 42", Password, STOP_COMMAND("{fake}", "42")},
    {"TrailingBlankInPort", "\"{fake}\" 3306 ", Password, STOP_COMMAND("{fake}", "3306 ")},
    {"UpperCaseExtension", "\"{dir}\\FAKE_ADMIN.EXE\" 42", Password, STOP_COMMAND("{dir}\\FAKE_ADMIN.EXE", "42")},
    {"EmptyTail", "", Password, nullptr},
    {"NoPort", "\"{fake}\"", Password, nullptr},
    {"NoPath", "3306", Password, nullptr},
    {"PortZero", "\"{fake}\" 0", Password, nullptr},
    {"PortAboveRange", "\"{fake}\" 65536", Password, nullptr},
    {"OptionAfterPort", "\"{fake}\" \"1 --force\"", Password, nullptr},
    // Quoted as given, this path would start fake_admin.exe with an option of the caller's choosing.
    {"QuoteInPath", "{dir}\\fake_admin\" --injected \"\\..\\fake_admin.exe 42", Password, nullptr},
    {"PasswordMissing", "\"{fake}\" 3306", nullptr, nullptr},
    {"PasswordEmpty", "\"{fake}\" 3306", "", nullptr},
    {"PasswordWithBlank", "\"{fake}\" 3306", "pass word", nullptr},
    {"PasswordTooLong", "\"{fake}\" 3306", "0123456789012345678901234567890123456789012345678901234567890123", nullptr},
    {"ClientMissing", "\"{dir}\\missing.exe\" 3306", Password, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, StopCommandLineTest, testing::ValuesIn(ProcessCases),
                         [](const testing::TestParamInfo<ProcessCase> &info) { return info.param.name; });

TEST_F(StopProcessTest, PathWithBlanksIsQuotedForTheClient)
{
    const std::string folder = scratch_.path() + "\\admin client";
    const std::string spaced = folder + "\\fake_admin.exe";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(ProgramPath("fake_admin.exe").c_str(), spaced.c_str(), FALSE));

    const RunResult run = RunUtility("\"" + spaced + "\" 42");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(ReplaceAll(Expand(STOP_COMMAND("{fake}", "42")), ProgramPath("fake_admin.exe"), spaced),
              Record().values["command_line"]);
}

TEST_F(StopProcessTest, ReturnsOnlyAfterTheClientHasEnded)
{
    SetEnvironmentVariableA("FAKE_ADMIN_SLEEP_MS", "1500");

    const RunResult run = RunUtility("\"" + ProgramPath("fake_admin.exe") + "\" 3306");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(Record().ended);
    EXPECT_GE(run.milliseconds, 1500u);
}

TEST_F(StopProcessTest, ClientFailureStillExitsZero)
{
    SetEnvironmentVariableA("FAKE_ADMIN_EXIT", "7");

    const RunResult run = RunUtility("\"" + ProgramPath("fake_admin.exe") + "\" 3306");

    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(Record().ended);
}

TEST_F(StopProcessTest, ClientSeesNormalPriorityAndAZeroStartupRecord)
{
    RunUtility("\"" + ProgramPath("fake_admin.exe") + "\" 3306");

    FakeAdminRecord record = Record();
    // Wine starts every process at normal priority whatever the flag; Windows honours it.
    EXPECT_EQ(std::to_string(NORMAL_PRIORITY_CLASS), record.values.at("priority_class"));
    // Flags, position, size, console size, fill, show command, reserved bytes.
    EXPECT_EQ("0 0 0 0 0 0 0 0 0 0", record.values.at("startup"));
}

// The longest command line that fits is started; one more character and nothing is.
TEST_F(StopProcessTest, CommandOf255CharactersStartsAndOf256DoesNot)
{
    const std::string fake = ProgramPath("fake_admin.exe");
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
    const std::string fake = ProgramPath("fake_admin.exe");
    RunStopCommand(fake.c_str(), "3306");  // first run: loads what process start needs once
    const int before = HandlesOfThisProcess();
    ASSERT_GT(before, 0);
    RunStopCommand(fake.c_str(), "3306");
    const int after = HandlesOfThisProcess();

    EXPECT_TRUE(Record().ended);
    EXPECT_EQ(before, after);
}

}  // namespace
