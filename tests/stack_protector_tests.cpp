// The utility's stack protection: a canary chosen anew in every process, and a process that ends at
// once, as a stack buffer overrun, when the canary has been overwritten.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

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

TEST(StackProtector, OverwrittenCanaryEndsTheProcessAsAStackOverrun)
{
    const RunResult fits = RunCommandLine(Probe + " overflow 1234567");
    EXPECT_EQ(0u, fits.exitCode);

    const RunResult overflows = RunCommandLine(Probe + " overflow " + std::string(64, 'A'));
    EXPECT_TRUE(overflows.ended);
    EXPECT_EQ(static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN), overflows.exitCode);
}

}  // namespace
