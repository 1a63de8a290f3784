// The "TesselLine" class on a real display: its class record, its pen, the pixels it paints and the
// messages it hands on to the STATIC control.
#include <gtest/gtest.h>

#include <vector>

#include "line_control.h"
#include "windows_test_support.h"

namespace {

const COLORREF Gray = RGB(128, 128, 128);
const COLORREF White = RGB(255, 255, 255);

HINSTANCE ThisInstance() { return GetModuleHandleA(nullptr); }

// Counts the STATIC windows created and destroyed on this thread while installed. (The system may
// make windows of its own, such as the thread's input-method window.)
struct WindowCounts {
    int created = 0;
    int destroyed = 0;
};
WindowCounts *CurrentCounts = nullptr;

bool IsStaticWindow(WPARAM hwnd)
{
    char name[16] = {};
    GetClassNameA(reinterpret_cast<HWND>(hwnd), name, sizeof name);
    return lstrcmpiA(name, "STATIC") == 0;
}

LRESULT CALLBACK CountWindows(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && IsStaticWindow(wParam))
        ++CurrentCounts->created;
    if (code == HCBT_DESTROYWND && IsStaticWindow(wParam))
        ++CurrentCounts->destroyed;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

template <typename Call>
WindowCounts CountWindowsDuring(Call call)
{
    WindowCounts counts;
    CurrentCounts = &counts;
    HHOOK hook = SetWindowsHookExA(WH_CBT, CountWindows, nullptr, GetCurrentThreadId());
    call();
    UnhookWindowsHookEx(hook);
    CurrentCounts = nullptr;
    return counts;
}

// The process's one registration, made before any test runs.
struct FirstRegistration {
    int atom = 0;
    WindowCounts windows;
};
FirstRegistration First;

class RegisterOnce : public testing::Environment {
public:
    void SetUp() override
    {
        First.windows = CountWindowsDuring([] { First.atom = RegisterLineClass(ThisInstance()); });
    }
};
const testing::Environment *const Registration = testing::AddGlobalTestEnvironment(new RegisterOnce);

HWND CreateLineWindow(int x, int y, int width, int height, DWORD style = WS_POPUP)
{
    return CreateWindowExA(0, "TesselLine", "", style, x, y, width, height, nullptr, nullptr,
                           ThisInstance(), nullptr);
}

TEST(LineClass, RegistrationMadeOneProbeWindowAndDestroyedIt)
{
    EXPECT_NE(0, First.atom);
    EXPECT_EQ(1, First.windows.created);
    EXPECT_EQ(1, First.windows.destroyed);
}

TEST(LineClass, RecordIsStaticsWithFourFieldsChanged)
{
    WNDCLASSA line = {};
    WNDCLASSA stock = {};
    ASSERT_TRUE(GetClassInfoA(ThisInstance(), "TesselLine", &line));
    ASSERT_TRUE(GetClassInfoA(nullptr, "STATIC", &stock));

    EXPECT_EQ(stock.style | CS_GLOBALCLASS, line.style);
    EXPECT_EQ(ThisInstance(), line.hInstance);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(LineWndProc), line.lpfnWndProc);
    EXPECT_STREQ("TesselLine", line.lpszClassName);

    EXPECT_EQ(stock.cbClsExtra, line.cbClsExtra);
    EXPECT_EQ(stock.cbWndExtra, line.cbWndExtra);
    EXPECT_EQ(stock.hIcon, line.hIcon);
    EXPECT_EQ(stock.hCursor, line.hCursor);
    EXPECT_EQ(stock.hbrBackground, line.hbrBackground);
    EXPECT_EQ(stock.lpszMenuName, line.lpszMenuName);
}

TEST(LineClass, IsGlobalToTheProcess)
{
    // A global class is found whatever module asks for it.
    WNDCLASSA found = {};
    EXPECT_TRUE(GetClassInfoA(GetModuleHandleA("kernel32.dll"), "TesselLine", &found));
}

TEST(LineClass, PenIsSolidOnePixelGray)
{
    LOGPEN pen = {};
    ASSERT_EQ(static_cast<int>(sizeof pen), GetObjectA(GrayPen, sizeof pen, &pen));
    EXPECT_EQ(static_cast<UINT>(PS_SOLID), pen.lopnStyle);
    EXPECT_EQ(0, pen.lopnWidth.x);
    EXPECT_EQ(0x808080u, pen.lopnColor);
}

TEST(LineClass, StaticWndProcIsThatOfAStaticWindow)
{
    HWND stock = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 ThisInstance(), nullptr);
    EXPECT_EQ(reinterpret_cast<LONG>(StaticWndProc), GetWindowLongA(stock, GWL_WNDPROC));
    DestroyWindow(stock);
}

TEST(LineClass, SecondRegistrationFailsAndCreatesNothing)
{
    const HPEN pen = GrayPen;
    // Windows counts the process's GDI objects; Wine always reports 0.
    const DWORD gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    int atom = -1;

    const WindowCounts windows = CountWindowsDuring([&] { atom = RegisterLineClass(ThisInstance()); });

    EXPECT_EQ(0, atom);
    EXPECT_EQ(0, windows.created);
    EXPECT_EQ(pen, GrayPen);
    EXPECT_EQ(gdiObjects, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
}

// A registration without one of its parts: STATIC's class record, the probe window, or the
// procedure read from it. Each fails the whole registration: no class whose windows would hand their
// messages to a null procedure, and no pen kept. The first two are refused by Windows itself: the
// class record by an import hook, the probe by a CBT hook that vetoes its creation, as Windows
// lets any hook do. This process's registration is undone first and made again at the end.
int FaultsMet = 0;
decltype(&GetClassInfoA) RealGetClassInfoA = nullptr;
decltype(&GetWindowLongA) RealGetWindowLongA = nullptr;
decltype(&CreatePen) RealCreatePen = nullptr;
std::vector<HPEN> CreatedPens;

BOOL WINAPI RefuseStaticClassInfo(HINSTANCE instance, LPCSTR name, LPWNDCLASSA record)
{
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 && lstrcmpiA(name, "STATIC") == 0) {
        ++FaultsMet;
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    return RealGetClassInfoA(instance, name, record);
}

LONG WINAPI RefuseWindowProcedure(HWND hwnd, int index)
{
    if (index == GWL_WNDPROC) {
        ++FaultsMet;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return RealGetWindowLongA(hwnd, index);
}

LRESULT CALLBACK RefuseStaticWindows(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND && IsStaticWindow(wParam)) {
        ++FaultsMet;
        return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

HPEN WINAPI RecordCreatePen(int style, int width, COLORREF colour)
{
    const HPEN pen = RealCreatePen(style, width, colour);
    CreatedPens.push_back(pen);
    return pen;
}

struct MissingPartCase {
    const char *name;
    void (*runWithout)(void (*registration)());
};

void PrintTo(const MissingPartCase &c, std::ostream *out) { *out << c.name; }

class MissingPartTest : public testing::TestWithParam<MissingPartCase> {};

int FaultyAtom = -1;

TEST_P(MissingPartTest, RegistersNothingAndKeepsNoPen)
{
    ASSERT_TRUE(UnregisterClassA("TesselLine", ThisInstance()));
    ReleaseLineClass();
    FaultsMet = 0;
    FaultyAtom = -1;
    CreatedPens.clear();
    {
        ImportHook createPen("CreatePen", reinterpret_cast<const void *>(RecordCreatePen));
        RealCreatePen = createPen.original<decltype(&CreatePen)>();
        GetParam().runWithout([] { FaultyAtom = RegisterLineClass(ThisInstance()); });
    }

    EXPECT_NE(0, FaultsMet) << "the registration never asked for the missing part";
    EXPECT_EQ(0, FaultyAtom);
    WNDCLASSA line = {};
    EXPECT_FALSE(GetClassInfoA(ThisInstance(), "TesselLine", &line));
    EXPECT_EQ(nullptr, GrayPen);
    for (HPEN pen : CreatedPens)
        EXPECT_EQ(0u, GetObjectType(pen)) << "a pen of the failed registration is still there";
    // No window of the name can be made, so none can reach a null procedure.
    HWND window = CreateLineWindow(0, 0, 40, 2);
    EXPECT_EQ(nullptr, window);
    if (window != nullptr)
        DestroyWindow(window);
    UnregisterClassA("TesselLine", ThisInstance());

    ASSERT_NE(0, RegisterLineClass(ThisInstance())) << "this process's registration made again";
}

const MissingPartCase MissingPartCases[] = {
    {"StaticClassRecord",
     [](void (*registration)()) {
         ImportHook hook("GetClassInfoA", reinterpret_cast<const void *>(RefuseStaticClassInfo));
         RealGetClassInfoA = hook.original<decltype(&GetClassInfoA)>();
         registration();
     }},
    {"ProbeWindow",
     [](void (*registration)()) {
         HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseStaticWindows, nullptr, GetCurrentThreadId());
         registration();
         UnhookWindowsHookEx(hook);
     }},
    {"ProbesProcedure",
     [](void (*registration)()) {
         ImportHook hook("GetWindowLongA", reinterpret_cast<const void *>(RefuseWindowProcedure));
         RealGetWindowLongA = hook.original<decltype(&GetWindowLongA)>();
         registration();
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, MissingPartTest, testing::ValuesIn(MissingPartCases),
                         [](const testing::TestParamInfo<MissingPartCase> &info) {
                             return info.param.name;
                         });

// BeginPaint and EndPaint of the line's painting, recorded through this program's import table.
int PaintsBegun = 0;
int PaintsEnded = 0;
decltype(&BeginPaint) RealBeginPaint = nullptr;
decltype(&EndPaint) RealEndPaint = nullptr;

HDC WINAPI RecordBeginPaint(HWND hwnd, LPPAINTSTRUCT paint)
{
    ++PaintsBegun;
    return RealBeginPaint(hwnd, paint);
}

BOOL WINAPI RecordEndPaint(HWND hwnd, const PAINTSTRUCT *paint)
{
    ++PaintsEnded;
    return RealEndPaint(hwnd, paint);
}

// A paint that is never ended keeps its device context: a window that repaints all day would run
// the process out of them.
TEST(LinePainting, EveryPaintEndsAndLeaksNoGdiObject)
{
    HWND line = CreateLineWindow(0, 0, 60, 2);
    ASSERT_NE(nullptr, line);
    ImportHook begin("BeginPaint", reinterpret_cast<const void *>(RecordBeginPaint));
    ImportHook end("EndPaint", reinterpret_cast<const void *>(RecordEndPaint));
    RealBeginPaint = begin.original<decltype(&BeginPaint)>();
    RealEndPaint = end.original<decltype(&EndPaint)>();
    // Windows counts the process's GDI objects, device contexts among them; Wine always reports 0.
    const DWORD gdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);

    for (int i = 0; i < 50; ++i)
        SendMessageA(line, WM_PAINT, 0, 0);

    EXPECT_EQ(50, PaintsBegun);
    EXPECT_EQ(PaintsBegun, PaintsEnded);
    EXPECT_EQ(gdiObjects, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
    DestroyWindow(line);
}

// What only the STATIC procedure answers reaches a line window unchanged.
struct ForwardCase {
    const char *name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT staticResult;
};

void PrintTo(const ForwardCase &c, std::ostream *out) { *out << c.name; }

class ForwardingTest : public testing::TestWithParam<ForwardCase> {};

TEST_P(ForwardingTest, AnswersAsStaticDoes)
{
    const ForwardCase &c = GetParam();
    HWND line = CreateWindowExA(0, "TesselLine", "etched", WS_POPUP, 0, 0, 40, 10, nullptr, nullptr,
                                ThisInstance(), nullptr);
    HWND stock = CreateWindowExA(0, "STATIC", "etched", WS_POPUP, 0, 0, 40, 10, nullptr, nullptr,
                                 ThisInstance(), nullptr);
    ASSERT_NE(nullptr, line);

    EXPECT_EQ(c.staticResult, SendMessageA(stock, c.message, c.wParam, c.lParam));
    EXPECT_EQ(c.staticResult, SendMessageA(line, c.message, c.wParam, c.lParam));

    DestroyWindow(line);
    DestroyWindow(stock);
}

const ForwardCase ForwardCases[] = {
    {"DialogCode", WM_GETDLGCODE, 0, 0, DLGC_STATIC},
    {"HitTestIsTransparent", WM_NCHITTEST, 0, MAKELPARAM(5, 5), HTTRANSPARENT},
    {"TextLength", WM_GETTEXTLENGTH, 0, 0, 6},
    {"NoIcon", STM_GETICON, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ForwardingTest, testing::ValuesIn(ForwardCases),
                         [](const testing::TestParamInfo<ForwardCase> &info) {
                             return info.param.name;
                         });

TEST(LineForwarding, WindowTextIsKept)
{
    HWND line = CreateLineWindow(0, 0, 40, 10);
    ASSERT_TRUE(SetWindowTextA(line, "separator"));
    char text[32] = {};
    GetWindowTextA(line, text, sizeof text);
    EXPECT_STREQ("separator", text);
    DestroyWindow(line);
}

// The notifications a line window's parent got, in order.
std::vector<WORD> Notifications;

LRESULT CALLBACK RecordNotifications(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND)
        Notifications.push_back(HIWORD(wParam));
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The class keeps STATIC's own style: a double click on a line window (SS_NOTIFY) reaches its
// parent as one, which needs CS_DBLCLKS. Two clicks through the system's input, at one place.
TEST(LineInput, DoubleClickNotifiesTheParentAsStaticDoes)
{
    WNDCLASSA parentClass = {};
    parentClass.lpfnWndProc = RecordNotifications;
    parentClass.hInstance = ThisInstance();
    parentClass.lpszClassName = "TesselLineTestParent";
    ASSERT_NE(0, RegisterClassA(&parentClass));
    HWND parent = CreateWindowExA(WS_EX_TOPMOST, "TesselLineTestParent", "", WS_POPUP, 60, 60, 80, 80,
                                  nullptr, nullptr, ThisInstance(), nullptr);
    HWND line = CreateWindowExA(0, "TesselLine", "", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 0, 0, 80, 80,
                                parent, nullptr, ThisInstance(), nullptr);
    ASSERT_NE(nullptr, line);
    ShowWindow(parent, SW_SHOWNOACTIVATE);
    UpdateWindow(parent);
    Notifications.clear();

    ASSERT_TRUE(SetCursorPos(100, 100));
    INPUT clicks[4] = {};
    for (int i = 0; i < 4; ++i) {
        clicks[i].type = INPUT_MOUSE;
        clicks[i].mi.dwFlags = i % 2 == 0 ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    }
    ASSERT_EQ(4u, SendInput(4, clicks, sizeof *clicks));
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (GetTickCount64() < deadline && Notifications.size() < 2) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        Sleep(10);
    }

    EXPECT_EQ((std::vector<WORD>{STN_CLICKED, STN_DBLCLK}), Notifications);
    DestroyWindow(parent);
    UnregisterClassA("TesselLineTestParent", ThisInstance());
}

// Painting: the exact pixels of the line, read back from a real window on the display.
struct Segment {
    COLORREF colour;
    int x0, y0, x1, y1;  // inclusive, along one row or one column
};

struct PaintCase {
    const char *name;
    int width;
    int height;
    std::vector<Segment> segments;
};

void PrintTo(const PaintCase &c, std::ostream *out) { *out << c.name; }

class PaintTest : public testing::TestWithParam<PaintCase> {};

// Shows a line window without activating it (Wine then leaves it to no window manager, and it
// comes and goes at once), lets it paint, and reads back its client area.
std::vector<COLORREF> PaintAndReadBack(int width, int height)
{
    HWND line = CreateLineWindow(40, 40, width, height);
    ShowWindow(line, SW_SHOWNOACTIVATE);
    UpdateWindow(line);

    HDC windowDc = GetDC(line);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memoryDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memoryDc, bitmap);
    BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);

    std::vector<COLORREF> pixels(width * height);
    const DWORD *rgb = static_cast<const DWORD *>(bits);
    for (int i = 0; i < width * height; ++i)
        pixels[i] = RGB((rgb[i] >> 16) & 0xFF, (rgb[i] >> 8) & 0xFF, rgb[i] & 0xFF);

    SelectObject(memoryDc, previous);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
    ReleaseDC(line, windowDc);
    DestroyWindow(line);
    return pixels;
}

TEST_P(PaintTest, PaintsExactlyTheEtchedLine)
{
    const PaintCase &c = GetParam();
    std::vector<COLORREF> expected(c.width * c.height, CLR_INVALID);
    for (const Segment &s : c.segments)
        for (int y = s.y0; y <= s.y1; ++y)
            for (int x = s.x0; x <= s.x1; ++x)
                expected[y * c.width + x] = s.colour;

    const std::vector<COLORREF> pixels = PaintAndReadBack(c.width, c.height);

    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const COLORREF pixel = pixels[y * c.width + x];
            const COLORREF wanted = expected[y * c.width + x];
            if (wanted != CLR_INVALID) {
                EXPECT_EQ(wanted, pixel) << "at (" << x << ", " << y << ")";
            } else {
                EXPECT_NE(Gray, pixel) << "at (" << x << ", " << y << ")";
                EXPECT_NE(White, pixel) << "at (" << x << ", " << y << ")";
            }
        }
    }
}

const PaintCase PaintCases[] = {
    // Along the top edge: gray from the left edge, white one pixel further along, one row lower.
    {"Wide100x2", 100, 2, {{Gray, 0, 0, 97, 0}, {White, 1, 1, 98, 1}}},
    {"Wide60x20", 60, 20, {{Gray, 0, 0, 57, 0}, {White, 1, 1, 58, 1}}},
    {"Wide5x4", 5, 4, {{Gray, 0, 0, 2, 0}, {White, 1, 1, 3, 1}}},
    // Along the right edge: white from the top, gray one pixel further down, one column to the left.
    {"Tall2x100", 2, 100, {{Gray, 0, 1, 0, 97}, {White, 1, 0, 1, 98}}},
    {"Tall20x60", 20, 60, {{Gray, 18, 1, 18, 57}, {White, 19, 0, 19, 58}}},
    {"Square30", 30, 30, {{Gray, 28, 1, 28, 27}, {White, 29, 0, 29, 28}}},
    {"Square4", 4, 4, {{Gray, 2, 1, 2, 1}, {White, 3, 0, 3, 2}}},
    {"OnePixel", 1, 1, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, PaintTest, testing::ValuesIn(PaintCases),
                         [](const testing::TestParamInfo<PaintCase> &info) { return info.param.name; });

}  // namespace
