// TesselMySqlStop: stops the product's database server by running its admin client with the
// "shutdown" command, waits for the client to end, and exits with status 0 whatever happened.
// At start-up it registers the "TesselLine" window class for the whole process.
#include <windows.h>
#include <objbase.h>

#include "line_control.h"
#include "stop_command.h"

static char ToolPath[ToolPathSize];
static char PortText[PortTextSize];

// An empty buffer is handed on as an absent value.
static const char *PresentOrAbsent(const char *text) { return text[0] != '\0' ? text : nullptr; }

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    (void)nShowCmd;

    // Unattended, often inside an installer that waits for it: no system error box may ever hold
    // the run (or the client's, which inherits the mode), not even for a drive with no medium.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    ZeroMemory(ToolPath, sizeof ToolPath);
    ZeroMemory(PortText, sizeof PortText);

    // The server is not touched unless the line class could be registered; the password is
    // forgotten all the same.
    if (hPrevInstance == nullptr && RegisterLineClass(hInstance) == 0) {
        ForgetAdminPassword();
        return 0;
    }

    CoInitialize(nullptr);

    // The tail is split only when it is exactly the caller's (IsCallersExactTail); both values stay
    // absent otherwise.
    if (lpCmdLine != nullptr && IsCallersExactTail(lpCmdLine, GetCommandLineW()))
        SplitArguments(lpCmdLine, ToolPath, PortText);
    RunStopCommand(PresentOrAbsent(ToolPath), PresentOrAbsent(PortText));

    // Leave through the message loop; -1 (an error) ends it as well as the quit message does.
    PostQuitMessage(0);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }

    ReleaseLineClass();
    return 0;
}
