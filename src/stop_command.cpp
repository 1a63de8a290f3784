// Running the admin client with the stop command, and the checks that its values are exactly the
// caller's.
#include "stop_command.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

// The C runtime's start-up copies of the environment, as it handed them to main; the runtime may keep
// them apart from _environ, the copy that getenv reads. The names are the runtime's.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" __declspec(dllimport) char **__initenv;
extern "C" __declspec(dllimport) wchar_t **__winitenv;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// The check against best-fit look-alikes (stop_command.h). Converts a piece at a time into a small
// buffer, wiped afterwards: it may hold the password.
bool HasExactAnsiForm(const wchar_t *wide, std::size_t length, const char *ansi)
{
    // UTF-8 as the ANSI code page converts without loss (but for a broken surrogate pair) and takes
    // neither the best-fit flag nor the default-character report.
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    const std::size_t PieceUnits = 32;
    char piece[128];  // 32 UTF-16 units make at most 96 bytes in any code page
    bool exact = true;
    while (exact && length > 0) {
        std::size_t units = PieceUnits;
        if (length <= units)
            units = length;
        else if (IS_HIGH_SURROGATE(wide[units - 1]))
            --units;  // a surrogate pair stays in one piece
        BOOL usedDefault = FALSE;
        const int bytes = WideCharToMultiByte(CP_ACP, flags, wide, static_cast<int>(units), piece,
                                              sizeof piece, nullptr, utf8 ? nullptr : &usedDefault);
        // strncmp stops at the end of `ansi`, where no byte of the piece (none is zero) matches.
        exact = bytes > 0 && !usedDefault && std::strncmp(piece, ansi, bytes) == 0;
        ansi += exact ? bytes : 0;
        wide += units;
        length -= units;
    }
    SecureZeroMemory(piece, sizeof piece);
    return exact && *ansi == '\0';
}

namespace {

// True while the password's variable is in the process's environment, empty or not.
bool PasswordVariableIsSet()
{
    // No buffer: only the size is asked for, and none of the value is copied.
    SetLastError(ERROR_SUCCESS);
    return GetEnvironmentVariableA(AdminPasswordVariable, nullptr, 0) > 0 ||
           GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::size_t TextLength(const char *text) { return std::strlen(text); }
std::size_t TextLength(const wchar_t *text) { return std::wcslen(text); }

bool IsPasswordEntry(const char *entry)
{
    const std::size_t nameLength = sizeof AdminPasswordVariable - 1;
    return _strnicmp(entry, AdminPasswordVariable, nameLength) == 0 && entry[nameLength] == '=';
}

bool IsPasswordEntry(const wchar_t *entry)
{
    const std::size_t nameLength = sizeof AdminPasswordVariableWide / sizeof(wchar_t) - 1;
    return _wcsnicmp(entry, AdminPasswordVariableWide, nameLength) == 0 && entry[nameLength] == L'=';
}

// Cuts the password's "NAME=value" entries out of one of the runtime's null-ended arrays, their text
// wiped. Nothing is freed or allocated: the entries' memory stays the runtime's.
template <typename Char>
void CutPasswordEntries(Char **entries)
{
    if (entries == nullptr)
        return;
    Char **kept = entries;
    for (Char **entry = entries; *entry != nullptr; ++entry) {
        if (IsPasswordEntry(*entry))
            SecureZeroMemory(*entry, sizeof(Char) * TextLength(*entry));
        else
            *kept++ = *entry;
    }
    *kept = nullptr;
}

}  // namespace

bool IsCallersExactTail(const char *tail, const wchar_t *commandLine)
{
    const wchar_t *callersTail = SkipProgramName(commandLine);
    return HasExactAnsiForm(callersTail, std::wcslen(callersTail), tail);
}

void ForgetAdminPassword()
{
    // A caller that makes the environment block itself may have put the variable in more than once
    // (in another letter case, say), and each removal takes one. The block holds at most 32767
    // characters, so fewer entries than that.
    for (int removals = 0; removals < 32767 && PasswordVariableIsSet(); ++removals)
        SetEnvironmentVariableA(AdminPasswordVariable, nullptr);
    CutPasswordEntries(_environ);
    CutPasswordEntries(__initenv);
    CutPasswordEntries(_wenviron);  // made only if something asked for it
    CutPasswordEntries(__winitenv);
}

void RunStopCommand(const char *path, const char *port)
{
    char AdminPassword[AdminPasswordSize];
    wchar_t CallersPassword[AdminPasswordSize];  // the caller's own: the ANSI one must be its exact form
    char CommandBuffer[CommandBufferSize];       // writable: CreateProcessA may modify it

    // 0 means missing or empty; AdminPasswordSize or more means too long for the buffer.
    const DWORD passwordLength =
        GetEnvironmentVariableA(AdminPasswordVariable, AdminPassword, sizeof AdminPassword);
    const DWORD callersLength =
        GetEnvironmentVariableW(AdminPasswordVariableWide, CallersPassword, AdminPasswordSize);
    ForgetAdminPassword();  // before anything starts: the password's path is in stop_command.h
    const bool built = passwordLength > 0 && passwordLength < sizeof AdminPassword &&
                       callersLength > 0 && callersLength < AdminPasswordSize &&
                       HasExactAnsiForm(CallersPassword, callersLength, AdminPassword) &&
                       BuildStopCommand(CommandBuffer, path, port, AdminPassword);

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);

    const BOOL started =
        built && CreateProcessA(nullptr, CommandBuffer, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                                nullptr, nullptr, &startup, &process);

    SecureZeroMemory(AdminPassword, sizeof AdminPassword);
    SecureZeroMemory(CallersPassword, sizeof CallersPassword);
    SecureZeroMemory(CommandBuffer, sizeof CommandBuffer);
    if (!started)
        return;

    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}
