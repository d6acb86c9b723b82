// A seam of the Windows service backend for its tests: the call that writes an event log entry,
// so that a test can see what a service would write there.
#pragma once

#include <windows.h>

#include <string>

namespace hv::platform {

/// Called instead of the system's ReportEventW while set; null restores the system's.
using ReportEventFunction = BOOL(WINAPI*)(HANDLE source, WORD type, WORD category, DWORD id,
                                          PSID user, WORD string_count, DWORD data_size,
                                          LPCWSTR* strings, LPVOID data);
void set_report_event_function(ReportEventFunction report);

/// service_report_error's work for the event source `source`: one error entry whose only
/// insertion string is `text`. False when the source cannot be opened or the entry written.
bool write_error_event(const std::string& source, const std::string& text);

}  // namespace hv::platform
