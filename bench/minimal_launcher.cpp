// The least launcher that could do the utility's job: starts its own command-line tail as it
// stands, waits for it to end, and exits 0. The floor the utility is measured against.
//
// Built twice more, to tell what the platform calls the utility is built on cost at start-up:
// with LAUNCHER_STATIC_WINDOW it first creates and destroys one STATIC window (which loads USER32
// and connects to the display), with LAUNCHER_COINITIALIZE it first initialises COM.
#include <windows.h>
#if defined(LAUNCHER_COINITIALIZE)
#include <objbase.h>
#endif

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int)
{
#if defined(LAUNCHER_STATIC_WINDOW)
    DestroyWindow(
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, hInstance, nullptr));
#elif defined(LAUNCHER_COINITIALIZE)
    (void)hInstance;
    CoInitialize(nullptr);
#else
    (void)hInstance;
#endif
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, lpCmdLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                       nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return 0;
}
