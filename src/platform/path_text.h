// File system paths to and from the program's UTF-8 texts. std::filesystem reads and gives
// narrow strings in the system's narrow encoding, which on Windows is not UTF-8; these never
// leave that to it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hv::platform {

/// The path named by the UTF-8 text `text` (on Windows, bytes that are not UTF-8 are read in
/// the ANSI code page, as the system's narrow calls read them).
std::filesystem::path path_from_text(std::string_view text);

/// The path as UTF-8 text, as the program keeps names.
std::string text_of_path(const std::filesystem::path& path);

}  // namespace hv::platform
