// Helpers for the Windows tests: where the built programs are, starting a program with an exact
// command line, a scratch folder, the stand-in client's record, and calls of this program's own
// recorded through its import table.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

// The folder of the running test program, where the build puts every program; no trailing slash.
std::string ProgramDirectory();
std::string ProgramPath(const std::string &name);

struct RunResult {
    bool ended;  // false: still running after the time limit, and killed
    DWORD exitCode;
    ULONGLONG milliseconds;
};

// Starts `commandLine` exactly as given and waits for it to end, at most `limitMs`: as an ANSI
// caller, or (wide text) as a Unicode caller such as an installer or a service.
RunResult RunCommandLine(const std::string &commandLine, DWORD limitMs = 30000);
// The wide form may name the program to start apart (CreateProcessW's lpApplicationName), which
// leaves the command line's first word to the caller.
RunResult RunCommandLine(const std::wstring &commandLine, DWORD limitMs = 30000,
                         const wchar_t *applicationName = nullptr);

// ANSI text in the wide form a Unicode caller would write it.
std::wstring Wide(const std::string &text);

// The error mode the utility sets first: no system dialog of any kind.
constexpr UINT NoDialogErrorMode =
    SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

// True in a 64-bit Windows, where this 32-bit program runs under WOW64.
bool IsWindows64Bit();

// True under Wine, which some checks cannot be made in (it says which where they are).
bool IsWine();

// Replaces every `from` in `text` with `to`.
std::string ReplaceAll(std::string text, const std::string &from, const std::string &to);

// A new empty folder under the temporary folder, never one that existed before (Wine reuses
// process ids, and a folder may be left from an earlier run), removed with everything in it on
// destruction, names outside the ANSI code page included.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Points this program's import of `function` at `replacement` while it lives: calls of the code
// built into this program then reach the replacement, which may record them and go on to the real
// function (original()). Calls from inside Windows are not affected.
class ImportHook {
public:
    ImportHook(const char *function, const void *replacement);
    ~ImportHook();
    ImportHook(const ImportHook &) = delete;
    ImportHook &operator=(const ImportHook &) = delete;

    template <typename Function>
    Function original() const
    {
        return reinterpret_cast<Function>(original_);
    }

private:
    void **slot_ = nullptr;
    void *original_ = nullptr;
};

// What the stand-in client wrote: its key=value lines, and "ended" once it finished.
struct FakeAdminRecord {
    bool exists = false;
    bool ended = false;
    std::map<std::string, std::string> values;
};

FakeAdminRecord ReadFakeAdminRecord(const std::string &path);

// A test that runs the stand-in client: its record file in a scratch folder of the test's own, its
// other settings cleared, and a usable admin password set.
class FakeAdminTest : public testing::Test {
public:
    static constexpr const char *Password = "Aq7#kLm2$Z";

protected:
    void SetUp() override;
    FakeAdminRecord Record() const { return ReadFakeAdminRecord(recordPath_); }

    ScratchDirectory scratch_;
    std::string recordPath_;
};
