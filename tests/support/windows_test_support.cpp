/*
 * Starts programs from exact command lines and gives the Windows tests the surroundings they run
 * in. Both RunCommandLine forms create the process and leave waiting, time limit and handle
 * closing to WaitForRun. Settings for a started program travel through this process's environment,
 * which the child inherits, so SetUp must run before the start and the record is read after it.
 * The scratch folder and the import hook undo their changes in their destructors.
 */
#include "windows_test_support.h"

#include "stop_command_text.h"

#include <cstring>
#include <fstream>

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string directory(path, length);
    // Cuts at the last backslash: "C:\build\tests.exe" gives "C:\build".
    return directory.substr(0, directory.find_last_of('\\'));
}

std::string ProgramPath(const std::string &name) { return ProgramDirectory() + "\\" + name; }

namespace {

// Takes over both handles in `process` and closes them. `start` is read before the process is
// created, so the time includes creation.
RunResult WaitForRun(const PROCESS_INFORMATION &process, ULONGLONG start, DWORD limitMs)
{
    RunResult result = {};
    result.ended = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
    result.milliseconds = GetTickCount64() - start;
    if (!result.ended) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only begins the ending; without this second wait the exit code could
        // still read as STILL_ACTIVE. A killed program reports exit code 1.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

}  // namespace

RunResult RunCommandLine(const std::string &commandLine, DWORD limitMs)
{
    std::string writable = commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const ULONGLONG start = GetTickCount64();
    // A program that cannot be started also gives ended == false, with the Windows error code in
    // exitCode and 0 milliseconds.
    if (!CreateProcessA(nullptr, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return {false, GetLastError(), 0};
    return WaitForRun(process, start, limitMs);
}

RunResult RunCommandLine(const std::wstring &commandLine, DWORD limitMs, const wchar_t *applicationName)
{
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::wstring writable = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const ULONGLONG start = GetTickCount64();
    if (!CreateProcessW(applicationName, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {false, GetLastError(), 0};
    return WaitForRun(process, start, limitMs);
}

std::wstring Wide(const std::string &text)
{
    // Length -1 makes the count include the terminating null: "abc" gives 4, and the resize below
    // brings the string back to 3.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(length - 1);
    return wide;
}

bool IsWindows64Bit()
{
    BOOL underWow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &underWow64) && underWow64;
}

bool IsWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as an empty string is
    // found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

ScratchDirectory::ScratchDirectory()
{
    char temporary[MAX_PATH];
    GetTempPathA(sizeof temporary, temporary);
    static unsigned counter = 0;
    // Only a name already taken is worth another try, with a new counter value; any other error
    // ends the loop. path_ stays empty unless a folder was really created.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::string candidate = std::string(temporary) + "tessel-test-" +
                                      std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(GetTickCount64()) + "-" + std::to_string(++counter);
        if (CreateDirectoryA(candidate.c_str(), nullptr))
            path_ = candidate;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (path_.empty())
        ADD_FAILURE() << "no new scratch folder could be made in "
                      << testing::PrintToString(std::string(temporary));
}

namespace {

// Wide functions: a test may have made names that the ANSI code page cannot spell.
void RemoveTree(const std::wstring &path)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would recurse into the same folder or climb to its
            // parent.
            if (name == L"." || name == L"..")
                continue;
            const std::wstring full = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(search, &found));
        // The search handle must be closed first, as an open one can keep the folder from being
        // removed.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

}  // namespace

ScratchDirectory::~ScratchDirectory()
{
    // With an empty path the search pattern would become "\*", the root of the current drive.
    if (!path_.empty())
        RemoveTree(Wide(path_));
}

ImportHook::ImportHook(const char *function, const void *replacement)
{
    auto *base = reinterpret_cast<BYTE *>(GetModuleHandleA(nullptr));
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto *dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         dll->Name != 0 && slot_ == nullptr; ++dll) {
        // Two parallel arrays describe each DLL's imports: one keeps the names, the other holds
        // the addresses the loader filled in. The index of a matching name is therefore the index
        // of the slot to change.
        const auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(
            base + (dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk));
        auto *addresses = reinterpret_cast<IMAGE_THUNK_DATA *>(base + dll->FirstThunk);
        for (int i = 0; names[i].u1.AddressOfData != 0; ++i) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal))
                continue;
            const auto *byName =
                reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0) {
                slot_ = reinterpret_cast<void **>(&addresses[i].u1.Function);
                break;
            }
        }
    }
    if (slot_ == nullptr) {
        ADD_FAILURE() << "this program does not import " << function;
        return;
    }
    // Hooks on the same function must be destroyed in reverse order, because each one puts back
    // the address it found here.
    original_ = *slot_;
    DWORD protection;
    // The import table may lie in read-only memory, so the page is opened for the write and then
    // given its former protection.
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    *slot_ = const_cast<void *>(replacement);
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
}

ImportHook::~ImportHook()
{
    if (slot_ == nullptr)
        return;
    DWORD protection;
    VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
    *slot_ = original_;
    VirtualProtect(slot_, sizeof *slot_, protection, &protection);
}

FakeAdminRecord ReadFakeAdminRecord(const std::string &path)
{
    FakeAdminRecord record;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return record;
    record.exists = true;
    std::string line;
    while (std::getline(file, line)) {
        if (line == "ended") {
            record.ended = true;
            continue;
        }
        // Splits at the first '=' only, so a value may contain more: "command_line=x --port=42"
        // gives the value "x --port=42". A repeated key keeps its last value.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            record.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return record;
}

void FakeAdminTest::SetUp()
{
    recordPath_ = scratch_.path() + "\\record.txt";
    // The environment outlasts a single test in this process, so each setting is written or
    // deleted (null) anew.
    SetEnvironmentVariableA(AdminPasswordVariable, Password);
    SetEnvironmentVariableA("FAKE_ADMIN_RECORD", recordPath_.c_str());
    SetEnvironmentVariableA("FAKE_ADMIN_SLEEP_MS", nullptr);
    SetEnvironmentVariableA("FAKE_ADMIN_EXIT", nullptr);
}
