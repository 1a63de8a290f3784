// The "TesselLine" window class: a STATIC control that paints a two-tone etched line, along the top
// edge of a window wider than tall and along the right edge of any other.
#pragma once

#include <windows.h>

// Shared by every window of the class; the main sequence deletes it at the end of the run.
extern HPEN GrayPen;
// The STATIC control's window procedure, which every message ends in.
extern WNDPROC StaticWndProc;

// Registers the class for the whole process. Returns the class atom, or 0 when a class of that name
// already exists for `hInstance` or the registration fails.
int RegisterLineClass(HINSTANCE hInstance);

LRESULT CALLBACK LineWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
