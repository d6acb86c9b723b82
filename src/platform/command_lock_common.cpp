/*
 * Takes the lock through the system backend: it opens the lock file, then tries the lock without
 * waiting every 10 ms until it is taken, fails or the deadline passes. On success the handle's
 * ownership moves into a CommandLock, whose destructor closes it and so releases the lock.
 */
#include "platform/command_lock.h"
#include "platform/command_lock_system.h"

#include <chrono>
#include <thread>

namespace hv::platform {

CommandLock::Take CommandLock::take(const char* path, int wait_ms,
                                    std::unique_ptr<CommandLock>& out) {
    const std::intptr_t handle = command_lock_system::open(path);
    if (handle == -1)
        return Take::failed;
    // With wait_ms of 0 the deadline is already reached, so one busy try returns busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        switch (command_lock_system::try_lock(handle)) {
            case command_lock_system::Try::locked:
                // out is set only here, when the lock is taken; on busy or failed it is left as it
                // was.
                out.reset(new CommandLock(handle));
                return Take::taken;
            case command_lock_system::Try::failed:
                command_lock_system::close(handle);
                return Take::failed;
            case command_lock_system::Try::busy:
                break;
        }
        // Each path that gives up closes the handle, so nothing stays open.
        if (std::chrono::steady_clock::now() >= deadline) {
            command_lock_system::close(handle);
            return Take::busy;
        }
        // Polled rather than waited on: neither system offers a blocking lock with a bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CommandLock::~CommandLock() {
    command_lock_system::close(handle_);
}

}  // namespace hv::platform
