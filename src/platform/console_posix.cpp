#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace hv::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void write_standard(StandardStream stream, std::string_view text) {
    std::FILE* out = stream == StandardStream::output ? stdout : stderr;
    std::fflush(out);
    // Past the C runtime's buffer: a write that blocks (a pipe nobody reads) then holds no
    // lock of the runtime's, and the flush at exit has nothing of it left to write.
    const int fd = fileno(out);
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace hv::platform
