/*
 * Keeps the reload request in one lock-free atomic flag: the SIGHUP handler and request_reload set
 * it, and take_reload_request reads and clears it in one exchange. request_instance_reload sends
 * SIGHUP only after check_stop_request allows it.
 */
#include "platform/reload.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace hv::platform {
namespace {

std::atomic<bool> reload_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_reload_signal(int) {
    reload_flag.store(true);
}

}  // namespace

void prepare_reload_requests() {
    struct sigaction action {};
    action.sa_handler = on_reload_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by SIGHUP resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

void accept_reload_requests(const std::string& /*file_key*/) {
    prepare_reload_requests();
}

bool take_reload_request() {
    return reload_flag.exchange(false);
}

void request_reload() {
    reload_flag.store(true);
}

StopRequest request_instance_reload(std::uint32_t pid, const std::string& file_key) {
    StopRequest access = check_stop_request(pid, file_key);
    if (access != StopRequest::sent)
        return access;
    if (kill(static_cast<pid_t>(pid), SIGHUP) == 0)
        return StopRequest::sent;
    // EPERM means the process exists but belongs to another user.
    return errno == EPERM ? StopRequest::other_user : StopRequest::not_found;
}

}  // namespace hv::platform
