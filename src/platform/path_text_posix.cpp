#include "platform/path_text.h"

namespace hv::platform {

// Paths are byte strings here, and so are the program's texts.
std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(text);
}

std::string text_of_path(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace hv::platform
