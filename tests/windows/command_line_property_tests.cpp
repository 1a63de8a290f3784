// Every command the utility would start, for many random and hostile command-line tails and
// passwords, split by Windows' command-line parser (CommandLineToArgvW; under Wine, Wine's): exactly
// the six arguments it is meant to have, whatever the caller's text held, in the code page it runs in.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "stop_command_text.h"
#include "windows_test_support.h"

namespace {

// Pieces that matter to the splitting and to the Windows parser, in random order and number.
const char *const Pieces[] = {" ",
                              "  ",
                              "\"",
                              "\"\"",
                              "\\",
                              "\\\\",
                              "\\\"",
                              "\t",
                              ".exe",
                              ".EXE",
                              ".Exe",
                              "C:\\",
                              "Program Files\\",
                              "admin",
                              "x",
                              "\xE9",
                              "3306",
                              "0",
                              "1",
                              "42",
                              "65535",
                              "65536",
                              "99999",
                              "--force",
                              "&",
                              "|",
                              "^",
                              "%PATH%",
                              " shutdown ",
                              "\" --socket=\"",
                              "\\\\?\\"};

// Random tails: either free mixes of the pieces, or the usual shape (a quoted path, blanks and a
// port) with hostile pieces mixed into each part.
std::string RandomTail(std::mt19937 &random)
{
    auto piece = [&] { return std::string(Pieces[random() % (sizeof Pieces / sizeof *Pieces)]); };
    auto pieces = [&](unsigned most) {
        std::string text;
        for (unsigned n = random() % (most + 1); n > 0; --n)
            text += piece();
        return text;
    };
    if (random() % 3 == 0)
        return pieces(14);
    const char *const ports[] = {"3306", "1", "65535", "00042", "3306 ", "3306  ", "\"3306\"", "42\"x"};
    std::string tail = random() % 2 ? "\"" : "";
    tail += "C:\\" + pieces(4) + "admin" + (random() % 2 ? ".exe" : ".EXE");
    tail += random() % 2 ? "\"" : "";
    tail += std::string(1 + random() % 2, ' ');
    tail += random() % 4 ? ports[random() % 8] : pieces(3);
    if (random() % 4 == 0)
        tail += pieces(3);
    return tail;
}

std::string RandomPassword(std::mt19937 &random)
{
    std::string password;
    for (unsigned n = 1 + random() % 16; n > 0; --n) {
        const unsigned pick = random() % 50;
        password += pick == 0   ? ' '
                    : pick == 1 ? '"'
                    : pick == 2 ? '\\'
                    : pick == 3 ? '\xE9'
                                : static_cast<char>('!' + random() % 94);
    }
    return password;
}

// The utility hands on only text that is exactly its caller's, whole characters of the code page:
// a lone lead byte of a double-byte code page (0xE9 in 932) would take the blank after it along.
bool IsTextOfTheCodePage(const std::string &text)
{
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0) > 0;
}

TEST(CommandLineProperty, EveryStartedCommandSplitsIntoTheSixArguments)
{
    std::mt19937 random(20261220);
    int commandsChecked = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string tail = RandomTail(random);
        const std::string password = RandomPassword(random);
        if (!IsTextOfTheCodePage(tail) || !IsTextOfTheCodePage(password))
            continue;
        char path[ToolPathSize];
        char port[PortTextSize];
        SplitArguments(tail.c_str(), path, port);
        char command[CommandBufferSize];
        if (!BuildStopCommand(command, path[0] ? path : nullptr, port[0] ? port : nullptr,
                              password.c_str()))
            continue;
        ++commandsChecked;

        int count = 0;
        LPWSTR *arguments = CommandLineToArgvW(Wide(command).c_str(), &count);
        ASSERT_NE(nullptr, arguments);
        const std::string portText = port;
        const std::string portNumber = portText.substr(0, portText.find(' '));
        const std::vector<std::wstring> expected = {
            Wide(path),
            L"--user=tesadm",
            Wide("--password=" + password),
            Wide("--port=" + portNumber),
            Wide("--socket=TesselMySql" + portText),
            L"shutdown",
        };
        std::vector<std::wstring> actual(arguments, arguments + count);
        LocalFree(arguments);
        ASSERT_EQ(expected, actual) << "tail: " << tail << "\ncommand: " << command;
        // The port and the pipe name agree: the pipe's suffix is the port with its blanks.
        ASSERT_EQ(Wide(portNumber), actual[4].substr(20, portNumber.size()));
    }
    // The generator must reach the started path often enough for the property to mean something.
    EXPECT_GT(commandsChecked, 2000);
}

// A read of the page no access is allowed to ends this program at once, with a word, and not in a
// debugger waiting for a user (Wine starts one for an unhandled exception).
LONG WINAPI EndOnReadPastTheEnd(EXCEPTION_POINTERS *exception)
{
    std::fprintf(stderr, "exception 0x%08lx: read past the command line's end\n",
                 static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The process's command line may end right before memory that cannot be read: finding the tail
// reads nothing after its terminating zero, not even inside an unclosed quote. Each command line
// is put at the very end of a readable page, with a page no access is allowed to after it.
TEST(ProgramNameAtTheEndOfReadableMemory, NothingPastTheTerminatorIsRead)
{
    const struct {
        const wchar_t *commandLine;
        const wchar_t *tail;
    } cases[] = {
        {L"\"C:\\T.exe c.exe 42", L""},   {L"\"C:\\a \"b\" c", L""},
        {L"\"C:\\T.exe\"", L""},          {L"T.exe", L""},
        {L"T.exe c.exe 42", L"c.exe 42"}, {L"T.exe   ", L""},
    };
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    auto *pages =
        static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(nullptr, pages);
    DWORD previous;
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &previous));
    const LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = SetUnhandledExceptionFilter(EndOnReadPastTheEnd);
    for (const auto &c : cases) {
        const std::size_t units = std::wcslen(c.commandLine) + 1;
        auto *commandLine = reinterpret_cast<wchar_t *>(pages + page) - units;
        std::wmemcpy(commandLine, c.commandLine, units);

        EXPECT_EQ(std::wstring(c.tail), SkipProgramName(commandLine)) << "case " << (&c - cases);
    }
    SetUnhandledExceptionFilter(previousFilter);
    VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
