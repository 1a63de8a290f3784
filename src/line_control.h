// The "TesselLine" window class: a STATIC control that paints a two-tone etched line, along the top
// edge of a window wider than tall and along the right edge of any other.
#pragma once

#include <windows.h>

// Shared by every window of the class; made by the registration, deleted by ReleaseLineClass.
extern HPEN GrayPen;
// The STATIC control's window procedure, which every message ends in.
extern WNDPROC StaticWndProc;

// Registers the class for the whole process. Returns the class atom, or 0 when a class of that name
// already exists for `hInstance` (nothing is made then) or the registration fails: STATIC's class
// record, a STATIC window to read its procedure from or the class itself could not be had. A failed
// registration registers nothing and keeps no pen.
int RegisterLineClass(HINSTANCE hInstance);

// Deletes the pen, at the end of the run: no line window may paint after it. The class stays
// registered until the process ends.
void ReleaseLineClass();

LRESULT CALLBACK LineWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
