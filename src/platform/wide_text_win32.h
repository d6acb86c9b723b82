// The program keeps its texts as UTF-8; the system's wide (UTF-16) calls take and give them
// here, at the edge of the Windows backend. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace hv::platform {

/// `text` as UTF-16 for a wide system call. Valid UTF-8 (ASCII included) is converted as
/// such; any other byte string, such as a file name typed in a configuration file saved in the
/// legacy code page, is read in the system's ANSI code page, as the narrow calls read it.
std::wstring widen(std::string_view text);

/// `text` from a wide system call as UTF-8. An unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

}  // namespace hv::platform
