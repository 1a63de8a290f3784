// The whole main sequence, run in this process: the error mode set before anything else, what a
// failed class registration prevents, and the pen released at the end of a normal run.
#include <gtest/gtest.h>

#include <objbase.h>

#include "line_control.h"
#include "stop_command.h"
#include "windows_test_support.h"

namespace {

class MainSequenceTest : public FakeAdminTest {
protected:
    // Runs WinMain from the default error mode, which it must leave set to allow no system dialog.
    int RunMainSequence()
    {
        SetErrorMode(0);
        std::string tail = "\"" + ProgramPath("fake_admin.exe") + "\" 3306";
        return WinMain(GetModuleHandleA(nullptr), nullptr, &tail[0], SW_SHOWNORMAL);
    }

    void TearDown() override { SetErrorMode(0); }
};

// Runs first: COM must still be uninitialised on this thread.
TEST_F(MainSequenceTest, ClassAlreadyRegisteredEndsTheRunBeforeAnythingElse)
{
    WNDCLASSA taken = {};
    taken.lpfnWndProc = DefWindowProcA;
    taken.hInstance = GetModuleHandleA(nullptr);
    taken.lpszClassName = "TesselLine";
    ASSERT_NE(0, RegisterClassA(&taken));

    EXPECT_EQ(0, RunMainSequence());

    // Set even on this shortest of runs: it is the first step.
    EXPECT_EQ(NoDialogErrorMode, GetErrorMode());
    EXPECT_FALSE(Record().exists);
    EXPECT_EQ(nullptr, GrayPen);
    // S_OK, not S_FALSE: the run did not initialise COM.
    EXPECT_EQ(S_OK, CoInitialize(nullptr));
    CoUninitialize();
    UnregisterClassA("TesselLine", GetModuleHandleA(nullptr));
}

TEST_F(MainSequenceTest, NormalRunRegistersTheClassStopsAndReleasesThePen)
{
    EXPECT_EQ(0, RunMainSequence());

    EXPECT_EQ(NoDialogErrorMode, GetErrorMode());
    EXPECT_TRUE(Record().ended);
    WNDCLASSA line = {};
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "TesselLine", &line));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(LineWndProc), line.lpfnWndProc);
    EXPECT_EQ(nullptr, GrayPen);
}

}  // namespace
