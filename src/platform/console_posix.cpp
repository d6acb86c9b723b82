#include "platform/console.h"

#include <cstdio>

namespace hv::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void write_standard(StandardStream stream, std::string_view text) {
    std::FILE* out = stream == StandardStream::output ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace hv::platform
