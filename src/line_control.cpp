#include "line_control.h"

HPEN GrayPen = nullptr;
WNDPROC StaticWndProc = nullptr;

static const char LineClassName[] = "TesselLine";

int RegisterLineClass(HINSTANCE hInstance)
{
    WNDCLASSA lineClass;
    if (GetClassInfoA(hInstance, LineClassName, &lineClass))
        return 0;

    // A superclass of STATIC: everything but these four fields is STATIC's, the window extra bytes
    // that its procedure works with included.
    ZeroMemory(&lineClass, sizeof lineClass);
    if (!GetClassInfoA(nullptr, "STATIC", &lineClass))
        return 0;
    lineClass.style |= CS_GLOBALCLASS;
    lineClass.hInstance = hInstance;
    lineClass.lpfnWndProc = LineWndProc;
    lineClass.lpszClassName = LineClassName;

    // The procedure of a real STATIC window, read from a probe that is never shown. Every message
    // of a line window ends in it: without it there is no class. It and the pen are set before the
    // class exists, so a line window can paint from its first message on.
    HWND probe =
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, hInstance, nullptr);
    if (probe == nullptr)
        return 0;
    StaticWndProc = reinterpret_cast<WNDPROC>(GetWindowLongA(probe, GWL_WNDPROC));
    DestroyWindow(probe);
    if (StaticWndProc == nullptr)
        return 0;

    GrayPen = CreatePen(PS_SOLID, 0, RGB(128, 128, 128));
    const ATOM atom = RegisterClassA(&lineClass);
    if (atom == 0)
        ReleaseLineClass();
    return atom;
}

void ReleaseLineClass()
{
    if (GrayPen != nullptr)
        DeleteObject(GrayPen);
    GrayPen = nullptr;
}

// LineTo leaves its end point undrawn, and the two forms are offset differently: the horizontal
// white line starts one pixel after the gray one, the vertical gray line one pixel after the white.
static void PaintEtchedLine(HDC dc, const RECT &client)
{
    SelectObject(dc, GrayPen);
    if (client.right - client.left > client.bottom - client.top) {
        MoveToEx(dc, client.left, client.top, nullptr);
        LineTo(dc, client.right - 2, client.top);
        SelectObject(dc, GetStockObject(WHITE_PEN));
        MoveToEx(dc, client.left + 1, client.top + 1, nullptr);
        LineTo(dc, client.right - 1, client.top + 1);
    } else {
        MoveToEx(dc, client.right - 2, client.top + 1, nullptr);
        LineTo(dc, client.right - 2, client.bottom - 2);
        SelectObject(dc, GetStockObject(WHITE_PEN));
        MoveToEx(dc, client.right - 1, client.top, nullptr);
        LineTo(dc, client.right - 1, client.bottom - 1);
    }
}

LRESULT CALLBACK LineWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client;
        GetClientRect(hwnd, &client);
        PaintEtchedLine(dc, client);
        EndPaint(hwnd, &paint);
    }
    // WM_PAINT too: the STATIC procedure then finds nothing left to paint.
    return CallWindowProcA(StaticWndProc, hwnd, message, wParam, lParam);
}
