// Starts the command line held in RUN_COMMAND_LINE exactly as it stands, waits for it, and exits
// with its exit status. Shell scripts use it to start a Windows program with an exact command line,
// which `wine PROGRAM ARGS` cannot give.
#include <windows.h>

#include <cstdio>

int main()
{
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
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}
