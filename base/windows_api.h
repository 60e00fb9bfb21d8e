#pragma once

// The one way into <windows.h> for our sources, so that every unit sees the same Windows API:
// lean (no winsock.h, so winsock2.h may follow in any order, and none of the rarely used
// headers), without the min and max macros, and with the macros undone whose names our own code
// uses. A unit that needs what lean mode leaves out (shellapi.h, shlobj.h, winsock2.h, ...)
// includes that header after this one.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

// A method named StartService became StartServiceA in the units that saw windows.h and stayed
// StartService in the others; our code calls the API by its W name.
#undef StartService
// An empty macro of 16-bit Windows; our code names values near.
#undef near
