#include "platform/path_text.h"

#include "platform/wide_text_win32.h"

namespace hv::platform {

// Paths are UTF-16 here: converted by the program's own rules, never by the C runtime's.
std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(widen(text));
}

std::string text_of_path(const std::filesystem::path& path) {
    return narrow(path.native());
}

}  // namespace hv::platform
