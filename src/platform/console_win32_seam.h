// A seam of the Windows console backend for its tests: the calls that tell a console from a
// file or pipe and write characters to it, so that a test can stand in for a console.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace hv::platform {

/// Called instead of the system's GetConsoleMode and WriteConsoleW while set; null restores
/// the system's.
using ConsoleModeFunction = BOOL(WINAPI*)(HANDLE console, LPDWORD mode);
using WriteConsoleFunction = BOOL(WINAPI*)(HANDLE console, const void* text, DWORD length,
                                           LPDWORD written, LPVOID reserved);
void set_console_functions(ConsoleModeFunction mode, WriteConsoleFunction write);

/// write_standard's work on the handle `h`: `pending` holds the start of a UTF-8 sequence
/// whose end has not been written yet, and is kept between the calls for one stream.
void write_to_handle(HANDLE h, std::string_view text, std::string& pending);

}  // namespace hv::platform
