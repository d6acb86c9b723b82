// The system calls under CommandLock, one backend per system; the waiting is shared.
#pragma once

#include <cstdint>

namespace hv::platform::command_lock_system {

/// An open handle of the regular file at `path`, created empty if missing, or -1.
std::intptr_t open(const char* path);

enum class Try { locked, busy, failed };
/// Takes the exclusive lock without waiting.
Try try_lock(std::intptr_t handle);

/// Releases the lock, if held, and closes the handle.
void close(std::intptr_t handle);

}  // namespace hv::platform::command_lock_system
