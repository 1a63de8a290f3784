// Starts the command line held in RUN_COMMAND_LINE exactly as it stands, waits for it, and exits
// with its exit status. Shell scripts use it to start a Windows program with an exact command line,
// which `wine PROGRAM ARGS` cannot give. With RUN_COMMAND_LINE_WIDE set it reads and starts it in
// UTF-16 (GetEnvironmentVariableW, CreateProcessW), as a Unicode caller does: characters that the
// ANSI code page lacks then reach the program as they are. With RUN_COMMAND_LINE_TEMP set (a Windows
// folder), the program gets it as TEMP and TMP: Wine takes those from the prefix's registry, not
// from the Unix environment, so this is how a test gives a program a temporary folder of its own.
#include <windows.h>

#include <cstdio>

static int Finish(PROCESS_INFORMATION &process)
{
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}

static void SetTemporaryFolder()
{
    static wchar_t folder[32768];
    if (GetEnvironmentVariableW(L"RUN_COMMAND_LINE_TEMP", folder, 32768) == 0)
        return;
    SetEnvironmentVariableW(L"TEMP", folder);
    SetEnvironmentVariableW(L"TMP", folder);
    SetEnvironmentVariableW(L"RUN_COMMAND_LINE_TEMP", nullptr);
}

int main()
{
    SetTemporaryFolder();
    if (GetEnvironmentVariableA("RUN_COMMAND_LINE_WIDE", nullptr, 0) > 0) {
        static wchar_t wideLine[32768];
        if (GetEnvironmentVariableW(L"RUN_COMMAND_LINE", wideLine, 32768) == 0) {
            std::fputs("run_command_line: RUN_COMMAND_LINE is not set\n", stderr);
            return 2;
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, wideLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            std::fprintf(stderr, "run_command_line: cannot start it (error %lu)\n", GetLastError());
            return 2;
        }
        return Finish(process);
    }
    static char commandLine[32768];
    if (GetEnvironmentVariableA("RUN_COMMAND_LINE", commandLine, sizeof commandLine) == 0) {
        std::fputs("run_command_line: RUN_COMMAND_LINE is not set\n", stderr);
        return 2;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "run_command_line: cannot start it (error %lu)\n", GetLastError());
        return 2;
    }
    return Finish(process);
}
