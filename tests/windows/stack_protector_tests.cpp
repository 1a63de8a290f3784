// The utility's stack protection: a canary chosen anew in every process, and a process that ends at
// once, as a stack buffer overrun, when the canary has been overwritten.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "windows_test_support.h"

namespace {

const std::string Probe = "\"" + ProgramPath("stack_protector_probe.exe") + "\"";

std::string CanaryOfOneRun(const ScratchDirectory &scratch, int run)
{
    const std::string output = scratch.path() + "\\canary" + std::to_string(run) + ".txt";
    EXPECT_EQ(0u, RunCommandLine(Probe + " canary \"" + output + "\"").exitCode);
    std::string canary;
    std::ifstream(output) >> canary;
    return canary;
}

TEST(StackProtector, CanaryIsChosenAnewInEveryProcess)
{
    ScratchDirectory scratch;
    std::set<std::string> canaries;
    for (int run = 0; run < 4; ++run)
        canaries.insert(CanaryOfOneRun(scratch, run));

    EXPECT_EQ(4u, canaries.size());
    EXPECT_EQ(0u, canaries.count("ff0a0000")) << "the fixed fallback was used";
}

// Each of the canary's bytes is drawn: over eight runs a byte that is always the same was not
// (the chance that a random byte repeats seven times is 2^-56).
TEST(StackProtector, EveryByteOfTheCanaryVariesBetweenRuns)
{
    ScratchDirectory scratch;
    std::set<std::string> bytes[4];
    for (int run = 0; run < 8; ++run) {
        const std::string canary = CanaryOfOneRun(scratch, run);
        ASSERT_EQ(8u, canary.size()) << canary;
        for (int byte = 0; byte < 4; ++byte)
            bytes[byte].insert(canary.substr(2 * byte, 2));
    }
    for (int byte = 0; byte < 4; ++byte)
        EXPECT_LT(1u, bytes[byte].size())
            << "byte " << byte << " (from the most significant) never changed: " << *bytes[byte].begin();
}

// How an overrun ended the probe, as a debugger sees it: the exception Windows reports for the
// processor's fast-fail interrupt, or none before the process exits.
struct OverrunSeen {
    bool exited = false;
    DWORD exitCode = 0;
    bool overrunException = false;
    DWORD parameters = 0;
    ULONG_PTR failureCode = 0;
};

OverrunSeen DebugOverflowingProbe()
{
    OverrunSeen seen;
    std::string commandLine = Probe + " overflow " + std::string(64, 'A');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "the probe could not be started under a debugger: " << GetLastError();
        return seen;
    }
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!seen.exited && GetTickCount64() < deadline) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, 1000))
            continue;
        DWORD continueStatus = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD &record = event.u.Exception.ExceptionRecord;
            if (record.ExceptionCode == static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN)) {
                seen.overrunException = true;
                seen.parameters = record.NumberParameters;
                seen.failureCode = record.NumberParameters > 0 ? record.ExceptionInformation[0] : 0;
            }
            // The loader's breakpoint is the debugger's to pass; anything else goes back to the probe.
            if (record.ExceptionCode != static_cast<DWORD>(EXCEPTION_BREAKPOINT))
                continueStatus = DBG_EXCEPTION_NOT_HANDLED;
            break;
        }
        case CREATE_PROCESS_DEBUG_EVENT: CloseHandle(event.u.CreateProcessInfo.hFile); break;
        case LOAD_DLL_DEBUG_EVENT: CloseHandle(event.u.LoadDll.hFile); break;
        case EXIT_PROCESS_DEBUG_EVENT:
            seen.exited = true;
            seen.exitCode = event.u.ExitProcess.dwExitCode;
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    }
    if (!seen.exited) {
        ADD_FAILURE() << "the probe did not end";
        TerminateProcess(process.hProcess, 1);
    }
    DebugActiveProcessStop(process.dwProcessId);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return seen;
}

// Where the processor has fast fail (Windows 8 and later, and Wine), an overrun goes through it and
// is reported as a stack cookie failure; elsewhere the process is terminated with the same status and
// raises nothing. Both end with STATUS_STACK_BUFFER_OVERRUN, so only the path tells them apart.
TEST(StackProtector, OverrunTakesTheFastFailPathWhereThereIsOne)
{
    const OverrunSeen seen = DebugOverflowingProbe();

    EXPECT_TRUE(seen.exited);
    EXPECT_EQ(static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN), seen.exitCode);
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        EXPECT_TRUE(seen.overrunException) << "terminated without fast fail";
        EXPECT_EQ(1u, seen.parameters);
        EXPECT_EQ(static_cast<ULONG_PTR>(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE), seen.failureCode);
    } else {
        EXPECT_FALSE(seen.overrunException) << "fast fail was used where the processor has none";
    }
}

TEST(StackProtector, OverwrittenCanaryEndsTheProcessAsAStackOverrun)
{
    const RunResult fits = RunCommandLine(Probe + " overflow 1234567");
    EXPECT_EQ(0u, fits.exitCode);

    const RunResult overflows = RunCommandLine(Probe + " overflow " + std::string(64, 'A'));
    EXPECT_TRUE(overflows.ended);
    EXPECT_EQ(static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN), overflows.exitCode);
}

}  // namespace
