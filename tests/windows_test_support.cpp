/*
 * Lets tests run programs from the test executable's own folder under a time limit and see what
 * they leave behind. The fixture's setup puts the fake client's settings into this process's
 * environment, which a child started by RunCommandLine inherits; the record at the path set there
 * is then parsed back into flags and key-value pairs. Scratch folders last as long as their
 * object. The remaining helpers count open handles, tell which Windows is underneath and edit
 * text.
 */
#include "windows_test_support.h"

#include "stop_command.h"

#include <fstream>
#include <vector>

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string directory(path, length);
    return directory.substr(0, directory.find_last_of('\\'));
}

std::string ProgramPath(const std::string &name)
{
    return ProgramDirectory() + "\\" + name;
}

RunResult RunCommandLine(const std::string &commandLine, DWORD limitMs)
{
    // CreateProcessA takes a non-const command line, so it gets a copy and the caller's string
    // stays untouched.
    std::string writable = commandLine;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const ULONGLONG start = GetTickCount64();
    if (!CreateProcessA(nullptr, &writable[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {false, GetLastError(), 0};

    RunResult result = {};
    result.ended = WaitForSingleObject(process.hProcess, limitMs) == WAIT_OBJECT_0;
    // Taken before any termination, so a timed-out run reports about limitMs without the time
    // spent killing it.
    result.milliseconds = GetTickCount64() - start;
    if (!result.ended) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess only starts the ending; without this wait the exit code below could
        // still read as STILL_ACTIVE. ended stays false after a kill.
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

int HandlesOfThisProcess()
{
    // SystemHandleInformation: a count, then one entry per handle in the system.
    struct HandleEntry {
        ULONG ownerProcessId;  // the low 16 bits on Windows, where a back-trace index follows
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    struct HandleTable {
        ULONG count;
        // Declared with one element, but count entries follow in the buffer.
        HandleEntry entries[1];
    };
    using QuerySystemInformation = LONG(NTAPI *)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    const ULONG SystemHandleInformation = 16;
    const LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004);

    // The table's size changes as processes open handles, so the buffer starts at 1 MiB and
    // doubles until the call fits.
    std::vector<char> buffer(1 << 20);
    LONG status;
    while ((status = query(SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                           nullptr)) == InfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;

    const auto *table = reinterpret_cast<const HandleTable *>(buffer.data());
    // Both sides are cut to 16 bits to match: process 70000 is compared as 4464.
    const USHORT self = static_cast<USHORT>(GetCurrentProcessId());
    int count = 0;
    for (ULONG i = 0; i < table->count; ++i)
        if (static_cast<USHORT>(table->entries[i].ownerProcessId) == self)
            ++count;
    return count;
}

bool IsWindows64Bit()
{
    BOOL underWow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &underWow64) && underWow64;
}

bool IsWine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so replacing "a" with "aa" in "aba" ends with
    // "aabaa". from must not be empty, since that matches everywhere.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

ScratchDirectory::ScratchDirectory()
{
    char temporary[MAX_PATH];
    GetTempPathA(sizeof temporary, temporary);
    static unsigned counter = 0;
    // GetTempPathA's result already ends in a backslash. Process id and counter keep names apart:
    // the second folder of process 1234 ends in "1234-2".
    path_ = std::string(temporary) + "tessel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchDirectory::~ScratchDirectory()
{
    // Two levels are all the tests make.
    WIN32_FIND_DATAA found;
    const std::string pattern = path_ + "\\*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string full = path_ + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                WIN32_FIND_DATAA inner;
                HANDLE innerSearch = FindFirstFileA((full + "\\*").c_str(), &inner);
                if (innerSearch != INVALID_HANDLE_VALUE) {
                    // "." and ".." need no check here, because DeleteFileA fails on directories.
                    do
                        DeleteFileA((full + "\\" + inner.cFileName).c_str());
                    while (FindNextFileA(innerSearch, &inner));
                    FindClose(innerSearch);
                }
                RemoveDirectoryA(full.c_str());
            } else {
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // RemoveDirectoryA removes only empty folders, hence the contents go first and the search
    // handle is closed.
    RemoveDirectoryA(path_.c_str());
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
        // Splits at the first equals sign: "a=b=c" stores "b=c" under "a". A repeated key keeps
        // its last value.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            record.values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return record;
}

void FakeAdminTest::SetUp()
{
    recordPath_ = scratch_.path() + "\\record.txt";
    SetEnvironmentVariableA(AdminPasswordVariable, Password);
    SetEnvironmentVariableA("FAKE_ADMIN_RECORD", recordPath_.c_str());
    // Null removes the variable, so a value set by an earlier test does not carry over.
    SetEnvironmentVariableA("FAKE_ADMIN_SLEEP_MS", nullptr);
    SetEnvironmentVariableA("FAKE_ADMIN_EXIT", nullptr);
}
