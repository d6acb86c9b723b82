#include "platform/command_lock_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hv::platform::command_lock_system {

std::intptr_t open(const char* path) {
    // O_NONBLOCK: a pipe planted at the path must not hold the open.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Try try_lock(std::intptr_t handle) {
    for (;;) {
        if (flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0)
            return Try::locked;
        if (errno == EWOULDBLOCK)
            return Try::busy;
        if (errno != EINTR)
            return Try::failed;
    }
}

void close(std::intptr_t handle) {
    // Closing the descriptor releases its flock.
    ::close(static_cast<int>(handle));
}

}  // namespace hv::platform::command_lock_system
