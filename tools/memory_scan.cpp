// Measures how many copies of the admin password stay in the utility's memory while it waits for
// the admin client. Starts the utility beside this program as an ANSI caller (CreateProcessA) or a
// Unicode caller (CreateProcessW), with the stand-in client that sleeps; once the client has
// written its record the utility is in its wait, and this program walks the utility's committed
// memory (VirtualQueryEx, ReadProcessMemory) and reports every copy of the password, ANSI and
// UTF-16, with its address, the region's type and what the region holds. Built 32-bit, and 64-bit
// so that in a 64-bit Windows it can also read the 64-bit side of the WOW64 process.
//
//   memory_scan.exe ansi|unicode|ansi-block|unicode-block [CLIENT.exe]
//
// The "-block" callers pass an environment block of their own to CreateProcess; the others let the
// utility inherit theirs. CLIENT.exe, beside this program, is the client (fake_admin.exe unless given).
//
// Output, one item a line: "reader=", "caller=", "windows=", the heaps and PEB records found
// ("heap ADDRESS", "block NAME START-END"), then "copy ENCODING ADDRESS TYPE ROLE
// WITHIN CONTEXT" per copy (ROLE: heap, stack or -; WITHIN: the PEB, process parameters or
// environment block it lies in, 32- or 64-bit, or -; CONTEXT: what the bytes before it are), then "total ansi=N utf16=N". Exit status 0 when the scan ran during the wait,
// 2 on wrong arguments, 1 when the scan could not be made or the wait ended before it was done.
// A measuring tool, not a test: it writes only its own temporary folder.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Unusual enough that no other text in the process matches it; accepted by the utility.
const char Password[] = "Vx3#memScan9$Q";
const char PasswordVariable[] = "TESSEL_ADMIN_PASSWORD";
// How long the stand-in client (and so the utility's wait) lasts: the scan takes well under this.
const char ClientSleepMs[] = "4000";
const DWORD SettleMs = 500;  // after the client has started, for the utility to reach its wait
const DWORD StartTimeoutMs = 20000;
const DWORD EndTimeoutMs = 30000;

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return ".";
    std::string text(path, length);
    return text.substr(0, text.find_last_of('\\'));
}

std::wstring Widen(const std::string &text)
{
    // The paths here are this build's folder, plain ASCII in practice; the code page is exact for it.
    int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], length);
    return wide;
}

std::vector<unsigned char> Utf16(const std::string &ascii)
{
    std::vector<unsigned char> bytes;
    for (char c : ascii) {
        bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back(0);
    }
    return bytes;
}

std::vector<unsigned char> Bytes(const std::string &ascii) { return {ascii.begin(), ascii.end()}; }

// ---- What a region holds, from the process's own records (PEB, as 32- and as 64-bit) ----

struct PebLayout {
    unsigned pointerSize;
    unsigned processParameters;  // offsets in the PEB
    unsigned processHeap;
    unsigned numberOfHeaps;
    unsigned processHeaps;
    unsigned environment;  // offset in RTL_USER_PROCESS_PARAMETERS
};

const PebLayout Peb32 = {4, 0x10, 0x18, 0x88, 0x90, 0x48};
const PebLayout Peb64 = {8, 0x20, 0x30, 0xE8, 0xF0, 0x80};

struct Block {
    std::uint64_t start, end;
    std::string name;
};

struct Landmarks {
    std::vector<Block> blocks;  // the PEB, the process parameters and their environment block
    std::vector<std::uint64_t> heaps;
};

bool ReadPointer(HANDLE process, std::uint64_t address, unsigned size, std::uint64_t &value)
{
    value = 0;
    SIZE_T done = 0;
    if (address == 0 || address > UINTPTR_MAX)
        return false;
    return ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), &value,
                             size, &done) &&
           done == size;
}

// The environment block is UTF-16 strings, ended by an empty one.
std::uint64_t EnvironmentEnd(HANDLE process, std::uint64_t start)
{
    std::uint64_t at = start, unit = 0, previous = 1;
    while (at - start < (1u << 20) && ReadPointer(process, at, 2, unit)) {
        at += 2;
        if (unit == 0 && previous == 0)
            break;
        previous = unit;
    }
    return at;
}

void AddPeb(HANDLE process, std::uint64_t peb, const PebLayout &layout, const char *bits,
            Landmarks &marks)
{
    if (peb == 0)
        return;
    marks.blocks.push_back({peb, peb + 0x1000, std::string("peb") + bits});
    std::uint64_t parameters = 0, parametersLength = 0, environment = 0, heapCount = 0, heapArray = 0;
    if (ReadPointer(process, peb + layout.processParameters, layout.pointerSize, parameters) &&
        ReadPointer(process, parameters + 4, 4, parametersLength)) {
        marks.blocks.push_back(
            {parameters, parameters + parametersLength, std::string("params") + bits});
        if (ReadPointer(process, parameters + layout.environment, layout.pointerSize, environment))
            marks.blocks.push_back(
                {environment, EnvironmentEnd(process, environment), std::string("env") + bits});
    }
    std::uint64_t processHeap = 0;
    if (ReadPointer(process, peb + layout.processHeap, layout.pointerSize, processHeap) &&
        processHeap != 0)
        marks.heaps.push_back(processHeap);
    if (ReadPointer(process, peb + layout.numberOfHeaps, 4, heapCount) &&
        ReadPointer(process, peb + layout.processHeaps, layout.pointerSize, heapArray)) {
        for (std::uint64_t i = 0; i < heapCount && i < 256; ++i) {
            std::uint64_t heap = 0;
            if (ReadPointer(process, heapArray + i * layout.pointerSize, layout.pointerSize, heap) &&
                heap != 0)
                marks.heaps.push_back(heap);
        }
    }
}

using QueryInformationProcess = NTSTATUS(NTAPI *)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

Landmarks FindLandmarks(HANDLE process)
{
    Landmarks marks;
    auto query = reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
    if (query == nullptr)
        return marks;
    PROCESS_BASIC_INFORMATION basic = {};
    if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return marks;
    const std::uint64_t ownPeb = reinterpret_cast<uintptr_t>(basic.PebBaseAddress);
#ifdef _WIN64
    AddPeb(process, ownPeb, Peb64, "64", marks);
    // A WOW64 process has a 32-bit PEB besides. Wine answers 1 here instead of its address; there it
    // follows the 64-bit PEB, taken only when both name the same image base.
    ULONG_PTR peb32 = 0;
    if (query(process, ProcessWow64Information, &peb32, sizeof peb32, nullptr) == 0 && peb32 != 0) {
        std::uint64_t image64 = 0, image32 = 0;
        if (peb32 < 0x10000 && ReadPointer(process, ownPeb + 0x10, 8, image64) &&
            ReadPointer(process, ownPeb + 0x1000 + 0x8, 4, image32) && image32 == image64)
            peb32 = static_cast<ULONG_PTR>(ownPeb + 0x1000);
        if (peb32 >= 0x10000)
            AddPeb(process, peb32, Peb32, "32", marks);
    }
#else
    AddPeb(process, ownPeb, Peb32, "32", marks);
#endif
    return marks;
}

// ---- The walk ----

struct Region {
    std::uint64_t base, size, allocationBase;
    DWORD protect, type;
};

std::vector<Region> CommittedRegions(HANDLE process)
{
    std::vector<Region> regions;
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    std::uint64_t address = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    const std::uint64_t end = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION info;
    while (address < end && address <= UINTPTR_MAX &&
           VirtualQueryEx(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), &info,
                          sizeof info) == sizeof info) {
        const std::uint64_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
        if (info.State == MEM_COMMIT)
            regions.push_back({base, info.RegionSize, reinterpret_cast<uintptr_t>(info.AllocationBase),
                               info.Protect, info.Type});
        if (base + info.RegionSize <= address)
            break;
        address = base + info.RegionSize;
    }
    return regions;
}

const char *TypeName(DWORD type)
{
    switch (type) {
    case MEM_IMAGE: return "image";
    case MEM_MAPPED: return "mapped";
    case MEM_PRIVATE: return "private";
    default: return "unknown";
    }
}

// What a region is: a heap (its allocation is one the PEB lists), a stack (its allocation has a
// guard page), or nothing known.
std::string Role(const Region &region, const std::vector<Region> &regions, const Landmarks &marks)
{
    for (std::uint64_t heap : marks.heaps)
        if (heap == region.allocationBase)
            return "heap";
    for (const Region &other : regions)
        if (other.allocationBase == region.allocationBase && (other.protect & PAGE_GUARD) != 0)
            return "stack";
    return "-";
}

// The records of the PEB that a copy lies in, if any.
std::string Within(std::uint64_t address, const Landmarks &marks)
{
    std::string names;
    for (const Block &block : marks.blocks)
        if (address >= block.start && address < block.end)
            names += (names.empty() ? "" : "+") + block.name;
    return names.empty() ? "-" : names;
}

bool Readable(DWORD protect) { return (protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0 && protect != 0; }

// Reads what can be read of the region, page by page where the whole fails; unread pages stay 0.
std::vector<unsigned char> ReadRegion(HANDLE process, const Region &region)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(region.size), 0);
    SIZE_T done = 0;
    auto at = [](std::uint64_t a) { return reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(a)); };
    if (ReadProcessMemory(process, at(region.base), bytes.data(), bytes.size(), &done) &&
        done == bytes.size())
        return bytes;
    for (std::uint64_t offset = 0; offset < region.size; offset += 4096)
        ReadProcessMemory(process, at(region.base + offset), bytes.data() + offset,
                          static_cast<SIZE_T>(std::min<std::uint64_t>(4096, region.size - offset)),
                          &done);
    return bytes;
}

bool EndsWith(const std::vector<unsigned char> &bytes, size_t end,
              const std::vector<unsigned char> &what)
{
    return end >= what.size() &&
           std::memcmp(bytes.data() + end - what.size(), what.data(), what.size()) == 0;
}

struct Totals {
    int ansi = 0, utf16 = 0;
};

void CountCopies(const std::vector<unsigned char> &bytes, const Region &region, const std::string &role,
                 const Landmarks &marks, bool wide, Totals &totals)
{
    auto encode = wide ? Utf16 : Bytes;
    const std::vector<unsigned char> needle = encode(Password);
    const std::vector<unsigned char> asVariable = encode(std::string(PasswordVariable) + "=");
    const std::vector<unsigned char> asOption = encode("--password=");
    if (bytes.size() < needle.size())
        return;
    for (size_t i = 0; i + needle.size() <= bytes.size(); ++i) {
        if (bytes[i] != needle[0] || std::memcmp(bytes.data() + i, needle.data(), needle.size()) != 0)
            continue;
        const char *context = EndsWith(bytes, i, asVariable) ? "environment-entry"
                              : EndsWith(bytes, i, asOption) ? "command-line"
                                                             : "bare";
        const std::uint64_t address = region.base + i;
        std::printf("copy %s 0x%08llx %s %s %s %s\n", wide ? "utf16" : "ansi",
                    static_cast<unsigned long long>(address), TypeName(region.type), role.c_str(),
                    Within(address, marks).c_str(), context);
        ++(wide ? totals.utf16 : totals.ansi);
    }
}

Totals Scan(HANDLE process)
{
    Totals totals;
    const Landmarks marks = FindLandmarks(process);
    const std::vector<Region> regions = CommittedRegions(process);
    for (std::uint64_t heap : marks.heaps)
        std::printf("heap 0x%08llx\n", static_cast<unsigned long long>(heap));
    for (const Block &block : marks.blocks)
        std::printf("block %s 0x%08llx-0x%08llx\n", block.name.c_str(),
                    static_cast<unsigned long long>(block.start),
                    static_cast<unsigned long long>(block.end));
    for (const Region &region : regions) {
        if (!Readable(region.protect))
            continue;
        const std::vector<unsigned char> bytes = ReadRegion(process, region);
        const std::string role = Role(region, regions, marks);
        CountCopies(bytes, region, role, marks, false, totals);
        CountCopies(bytes, region, role, marks, true, totals);
    }
    return totals;
}

// ---- The run ----

bool FileHolds(const std::string &path, const char *text)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[4096];
    size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    return std::strstr(buffer, text) != nullptr;
}

bool IsWindows64Bit()
{
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    return system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

int Run(bool unicodeCaller, bool ownBlock, const std::string &clientName)
{
    const std::string directory = ProgramDirectory();
    char tempPath[MAX_PATH];
    char scratch[MAX_PATH];
    DWORD tempLength = GetTempPathA(MAX_PATH, tempPath);
    if (tempLength == 0 || tempLength >= MAX_PATH ||
        GetTempFileNameA(tempPath, "msc", 0, scratch) == 0) {
        std::fprintf(stderr, "no temporary file\n");
        return 1;
    }
    const std::string recordPath = scratch;

    const std::string commandLine =
        "\"" + directory + "\\TesselMySqlStop.exe\" \"" + directory + "\\" + clientName + "\" 3306";
    SetEnvironmentVariableA("FAKE_ADMIN_RECORD", recordPath.c_str());
    SetEnvironmentVariableA("FAKE_ADMIN_SLEEP_MS", ClientSleepMs);
    SetEnvironmentVariableA("FAKE_ADMIN_EXIT", nullptr);

    // With ownBlock the caller hands over an environment block of its own (its current one, copied)
    // instead of letting the utility inherit.
    PROCESS_INFORMATION started = {};
    BOOL ok;
    if (unicodeCaller) {
        SetEnvironmentVariableW(Widen(PasswordVariable).c_str(), Widen(Password).c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        std::wstring line = Widen(commandLine);
        LPWCH block = ownBlock ? GetEnvironmentStringsW() : nullptr;
        ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE,
                            ownBlock ? CREATE_UNICODE_ENVIRONMENT : 0, block, nullptr, &startup,
                            &started);
        if (block != nullptr)
            FreeEnvironmentStringsW(block);
    } else {
        SetEnvironmentVariableA(PasswordVariable, Password);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        std::string line = commandLine;
        LPCH block = ownBlock ? GetEnvironmentStringsA() : nullptr;
        ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, block, nullptr, &startup,
                            &started);
        if (block != nullptr)
            FreeEnvironmentStringsA(block);
    }
    // Only the utility's copies are counted; none of this program's own.
    SetEnvironmentVariableA(PasswordVariable, nullptr);
    if (!ok) {
        std::fprintf(stderr, "the utility did not start: error %lu\n", GetLastError());
        DeleteFileA(recordPath.c_str());
        return 1;
    }

    const char *callerName =
        unicodeCaller ? (ownBlock ? "unicode-block" : "unicode") : (ownBlock ? "ansi-block" : "ansi");
    std::printf("reader=%u-bit\ncaller=%s\nwindows=%s\n", static_cast<unsigned>(8 * sizeof(void *)),
                callerName, IsWindows64Bit() ? "win64" : "win32");

    int status = 0;
    DWORD waited = 0;
    while (!FileHolds(recordPath, "bits=") && waited < StartTimeoutMs &&
           WaitForSingleObject(started.hProcess, 50) == WAIT_TIMEOUT)
        waited += 50;
    if (!FileHolds(recordPath, "bits=")) {
        std::fprintf(stderr, "the client was not started\n");
        status = 1;
    } else {
        Sleep(SettleMs);
        const Totals totals = Scan(started.hProcess);
        std::printf("total ansi=%d utf16=%d\n", totals.ansi, totals.utf16);
        // A figure taken after the wait had ended would be another figure.
        if (FileHolds(recordPath, "ended") || WaitForSingleObject(started.hProcess, 0) != WAIT_TIMEOUT) {
            std::fprintf(stderr, "the wait ended before the scan was done\n");
            status = 1;
        }
    }
    if (WaitForSingleObject(started.hProcess, EndTimeoutMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the utility did not end\n");
        TerminateProcess(started.hProcess, 1);
        status = 1;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    DeleteFileA(recordPath.c_str());
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *const callers[] = {"ansi", "unicode", "ansi-block", "unicode-block"};
    int caller = -1;
    for (int i = 0; argc >= 2 && i < 4; ++i)
        if (std::strcmp(argv[1], callers[i]) == 0)
            caller = i;
    if (argc < 2 || argc > 3 || caller < 0) {
        std::fprintf(stderr, "usage: memory_scan ansi|unicode|ansi-block|unicode-block [CLIENT.exe]\n");
        return 2;
    }
    return Run(caller % 2 == 1, caller >= 2, argc == 3 ? argv[2] : "fake_admin.exe");
}
