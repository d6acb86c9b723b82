// A lock that short-lived commands in separate processes take around a read-modify-write of
// one file (the snoozes file), so that two of them never write over each other's change. It
// is held on a lock file of its own: the data file is replaced whole when written, and a lock
// on it would not survive the replacement. POSIX flock, Windows LockFileEx.
#pragma once

#include <cstdint>
#include <memory>

namespace hv::platform {

class CommandLock {
  public:
    enum class Take {
        taken,   ///< this process holds the lock
        busy,    ///< another process held it for the whole wait
        failed,  ///< the lock file cannot be created or opened, or is no regular file
    };

    /// Opens `path`, creating it empty if needed (POSIX mode 0644; never through a symbolic
    /// link, and never a directory, device or pipe), and takes its exclusive lock, waiting for
    /// up to `wait_ms` milliseconds while another process holds it. The handle is not
    /// inherited by children. The file stays when the lock is released.
    static Take take(const char* path, int wait_ms, std::unique_ptr<CommandLock>& out);

    /// Releases the lock.
    ~CommandLock();
    CommandLock(const CommandLock&) = delete;
    CommandLock& operator=(const CommandLock&) = delete;

  private:
    explicit CommandLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace hv::platform
