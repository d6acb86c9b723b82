/*
 * Windows side of the instance checks. It tells whether a process id belongs to a running copy of
 * this same executable, whether any process with that id is running, and waits for one to end. It
 * also finds or sets the named stop event of another instance, and reports the executable path,
 * computer name and OS name as UTF-8. Every process or event handle is closed by the scoped Handle
 * when it leaves scope.
 */
#include "platform/instance.h"

#include "platform/stop_event_name.h"
#include "platform/wide_text_win32.h"

#include <windows.h>

#include <string>

namespace hv::platform {
namespace {

// The file name of `path` in lower case, as the file system compares names.
std::wstring base_name(std::wstring path) {
    // Both separators count, so "C:\a/B.EXE" yields "b.exe" once lowered.
    std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (!name.empty())
        CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    return name;
}

// The path of this program's executable, however long.
std::wstring own_executable() {
    std::wstring path(MAX_PATH, L'\0');
    while (path.size() <= 32768) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        // GetModuleFileNameW returns the full buffer size when it truncates, so only a smaller
        // count means the whole path fit; otherwise the buffer doubles: 260, 520, … 16640, then
        // the loop ends and an empty path is returned.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.assign(path.size() * 2, L'\0');
    }
    return {};
}

// A handle that is closed when it goes out of scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != nullptr)
            CloseHandle(h);
    }
};

}  // namespace

std::uint32_t current_pid() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

bool is_instance_alive(std::uint32_t pid) {
    if (pid == 0)
        return false;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.h == nullptr)
        return false;
    // OpenProcess can succeed on a process that has ended: the exit code tells.
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code) || code != STILL_ACTIVE)
        return false;
    wchar_t image[32768];
    DWORD size = sizeof image / sizeof image[0];
    if (!QueryFullProcessImageNameW(process.h, 0, image, &size))
        return false;
    std::wstring own = base_name(own_executable());
    // Only lower-cased file names are compared, so a copy started from another directory still
    // matches; an empty own path never does.
    return !own.empty() && own == base_name(std::wstring(image, size));
}

bool process_exists(std::uint32_t pid) {
    if (pid == 0)
        return false;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (process.h == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    return GetExitCodeProcess(process.h, &code) && code == STILL_ACTIVE;
}

bool wait_for_process_end(std::uint32_t pid, int milliseconds) {
    if (pid == 0)
        return true;
    Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // Without a SYNCHRONIZE handle the wait cannot happen; the process counts as ended only when
    // it no longer exists.
    if (process.h == nullptr)
        return !process_exists(pid);
    // A negative limit casts to 0xFFFFFFFF, which is INFINITE.
    return WaitForSingleObject(process.h, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
}

namespace {

// Opens the instance's stop event, first in the global namespace, then in this session's.
StopRequest open_stop_event(std::uint32_t pid, const std::string& file_key, Handle& event) {
    bool denied = false;
    for (const char* scope : {"Global\\", "Local\\"}) {
        std::string name = stop_event_name(scope, pid, file_key);
        // EVENT_MODIFY_STATE suffices for SetEvent; the handle goes to the caller's Handle, which
        // closes it.
        event.h = OpenEventW(EVENT_MODIFY_STATE, FALSE, widen(name).c_str());
        if (event.h != nullptr)
            return StopRequest::sent;
        // A denial in either scope is remembered, so not_found means neither scope denied access.
        denied = denied || GetLastError() == ERROR_ACCESS_DENIED;
    }
    return denied ? StopRequest::other_user : StopRequest::not_found;
}

}  // namespace

StopRequest check_stop_request(std::uint32_t pid, const std::string& file_key) {
    if (pid == 0 || file_key.empty())
        return StopRequest::not_found;
    Handle event(nullptr);
    return open_stop_event(pid, file_key, event);
}

StopRequest request_instance_stop(std::uint32_t pid, const std::string& file_key) {
    if (pid == 0 || file_key.empty())
        return StopRequest::not_found;
    Handle event(nullptr);
    StopRequest found = open_stop_event(pid, file_key, event);
    if (found != StopRequest::sent)
        return found;
    // A found event that cannot be set is reported as another user's.
    return SetEvent(event.h) ? StopRequest::sent : StopRequest::other_user;
}

std::string own_executable_path() {
    return narrow(own_executable());
}

std::string computer_name() {
    wchar_t name[256];
    DWORD size = sizeof name / sizeof name[0];
    if (!GetComputerNameW(name, &size))
        return {};
    // On success `size` excludes the terminating null.
    return narrow(std::wstring_view(name, size));
}

const char* os_name() {
    return "Windows";
}

}  // namespace hv::platform
