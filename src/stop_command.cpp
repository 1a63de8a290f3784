// Running the admin client with the stop command.
#include "stop_command.h"

#include <windows.h>

void RunStopCommand(const char *path, const char *port)
{
    char AdminPassword[AdminPasswordSize];
    char CommandBuffer[CommandBufferSize];  // writable: CreateProcessA may modify it

    // 0 means missing or empty; AdminPasswordSize or more means too long for the buffer.
    const DWORD passwordLength =
        GetEnvironmentVariableA(AdminPasswordVariable, AdminPassword, sizeof AdminPassword);
    // The client gets the password on its command line only: neither its environment nor that of
    // anything it starts carries it.
    SetEnvironmentVariableA(AdminPasswordVariable, nullptr);
    const bool built = passwordLength > 0 && passwordLength < sizeof AdminPassword &&
                       BuildStopCommand(CommandBuffer, path, port, AdminPassword);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);

    const BOOL started = built && CreateProcessA(nullptr, CommandBuffer, nullptr, nullptr, FALSE,
                                                 NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                                                 &process);

    // The password has done its job once the client has it, or once it has been refused.
    SecureZeroMemory(AdminPassword, sizeof AdminPassword);
    SecureZeroMemory(CommandBuffer, sizeof CommandBuffer);
    if (!started)
        return;

    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}
