/*
 * Windows backend of the command lock. It opens the lock file with every kind of sharing and
 * refuses anything but a plain disk file. It then locks or unlocks one byte at offset 0.
 */
#include "platform/command_lock_system.h"

#include <windows.h>

#include <string>

#include "platform/wide_text_win32.h"

namespace hv::platform::command_lock_system {

std::intptr_t open(const char* path) {
    // Shared for everything, so that waiting commands can open it while one holds the lock;
    // the lock itself is what they wait on.
    HANDLE h =
        CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the
    // reparse-point attribute check turns it down; pipes and devices fail the disk-type check.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(h);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(h);
}

Try try_lock(std::intptr_t handle) {
    OVERLAPPED at{};
    // An exclusive lock on the single byte at offset 0; LOCKFILE_FAIL_IMMEDIATELY makes a held
    // lock an error instead of a wait.
    if (LockFileEx(reinterpret_cast<HANDLE>(handle),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return Try::locked;
    const DWORD error = GetLastError();
    // Both of these codes mean another process holds the range; any other error is a failure.
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Try::busy : Try::failed;
}

void close(std::intptr_t handle) {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED at{};
    // Called whether or not the lock is held; its result is ignored, and closing the handle ends
    // any lock left on it.
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}

}  // namespace hv::platform::command_lock_system
