/*
 * Keeps a reload request in two places: an atomic flag that request_reload sets, and an auto-reset
 * named event that accept_reload_requests creates and request_instance_reload, run from another
 * process, opens and sets. take_reload_request merges both sources.
 */
#include "platform/reload.h"

#include <windows.h>

#include <atomic>

#include "platform/stop_event_name.h"
#include "platform/wide_text_win32.h"

namespace hv::platform {
namespace {

std::atomic<bool> reload_flag{false};
// The named event of -reload; auto-reset, so that taking it clears it. Lives as long as the
// process.
HANDLE request_event = nullptr;

// A handle that is closed when it goes out of scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != nullptr)
            CloseHandle(h);
    }
};

}  // namespace

void prepare_reload_requests() {}

void accept_reload_requests(const std::string& file_key) {
    // A second call keeps the event already created.
    if (request_event != nullptr)
        return;
    // The global name is tried first; if creating it fails, the session-local name is used.
    for (const char* scope : {"Global\\", "Local\\"}) {
        std::string name = reload_event_name(scope, current_pid(), file_key);
        request_event = CreateEventW(nullptr, FALSE, FALSE, widen(name).c_str());
        if (request_event != nullptr)
            return;
    }
}

bool take_reload_request() {
    bool requested = reload_flag.exchange(false);
    // A zero timeout only polls, and a successful wait resets the event, so one request is taken
    // once.
    if (request_event != nullptr && WaitForSingleObject(request_event, 0) == WAIT_OBJECT_0)
        requested = true;
    return requested;
}

void request_reload() {
    reload_flag.store(true);
}

StopRequest request_instance_reload(std::uint32_t pid, const std::string& file_key) {
    if (pid == 0 || file_key.empty())
        return StopRequest::not_found;
    Handle event;
    bool denied = false;
    for (const char* scope : {"Global\\", "Local\\"}) {
        std::string name = reload_event_name(scope, pid, file_key);
        event.h = OpenEventW(EVENT_MODIFY_STATE, FALSE, widen(name).c_str());
        if (event.h != nullptr)
            return SetEvent(event.h) ? StopRequest::sent : StopRequest::other_user;
        // Access denied under either name means the event exists but this user may not set it.
        denied = denied || GetLastError() == ERROR_ACCESS_DENIED;
    }
    return denied ? StopRequest::other_user : StopRequest::not_found;
}

}  // namespace hv::platform
