// Running under a service manager: the Windows service control manager (install, remove, the
// service entry and its status reports) and systemd's readiness notification on POSIX.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hv::platform {

/// Tells the service manager that run mode has started up and monitors. POSIX: sends "READY=1"
/// to the datagram socket named by $NOTIFY_SOCKET when it is set (systemd's Type=notify), then
/// removes the variable so that children do not inherit it. Windows: reports SERVICE_RUNNING
/// when the process runs as a service (see run_as_service). Otherwise nothing. Main thread only.
void service_report_running();

/// Windows, while the process runs as a service: writes `text` (UTF-8) as an error entry to the
/// Application event log, with the service's name as its source (registered by
/// install_service). Otherwise, and on POSIX, nothing: there standard output is seen.
void service_report_error(const std::string& text);

/// The service-specific exit code of a service whose working directory cannot be entered.
inline constexpr int kServiceDirectoryExitCode = 4;

/// The work a service does: run mode. Returns the process exit code.
using ServiceBody = int (*)(void* context);

/// Windows: connects to the service control manager as the service `name`, makes
/// `working_directory` current, reports start pending and runs `body` on the service thread.
/// A stop, shutdown or pre-shutdown control sets the stop request (stop.h) and reports stop
/// pending, asking for more time every few seconds until `body` returns; then SERVICE_STOPPED is
/// reported with body's exit code (a non-zero code as a service-specific error).
/// Returns body's exit code, or kServiceDirectoryExitCode when the working directory cannot be
/// entered (the event log then says why); -1 when the process was not started by the service
/// manager.
/// POSIX: returns -1 at once.
int run_as_service(const std::string& name, const std::string& working_directory, ServiceBody body,
                   void* context);

enum class ServiceError {
    none,
    not_supported,  ///< no service control manager on this system
    access_denied,  ///< the caller is not an administrator
    exists,         ///< install: a service with this name is already registered
    not_found,      ///< uninstall: no service with this name
    not_ours,       ///< uninstall: the service does not run this program
    still_running,  ///< uninstall: the service did not stop in time; it was not removed
    failed,         ///< any other failure, described by `detail`
};

struct ServiceOutcome {
    ServiceOutcome() = default;
    ServiceOutcome(ServiceError e, std::string text = {}) : error(e), detail(std::move(text)) {}

    ServiceError error = ServiceError::none;
    std::string detail;  ///< the failing call and the system's message, for `failed`
    /// Install: settings the service manager refused although the service was registered
    /// (for example delayed start on a system without it), one text each.
    std::vector<std::string> warnings;
};

/// Windows: registers the service `name` that runs this executable in `working_directory` as
/// "<exe> -service <name> <directory>": started automatically (delayed start) under the local
/// system account, restarted by the service manager after a crash, with up to 180 s to stop at
/// system shutdown, and an event log source of the same name (the key
/// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>). Needs administrator rights.
/// A refused setting other than the registration itself is reported in `warnings`; the service
/// stays. POSIX: not_supported.
ServiceOutcome install_service(const std::string& name, const std::string& working_directory);

/// Called about once a second while -uninstall waits for the service to stop, with the whole
/// seconds waited so far. Returns false to give up the wait: the service is then left
/// installed and `still_running` is the outcome.
using ServiceStopWait = bool (*)(int waited_seconds, void* context);

/// Windows: stops the service `name` when it runs, waits for its orderly stop (as long as
/// `progress` returns true; without one, up to kServiceStopWaitSeconds) and removes it. Leaves
/// alone a service that does not run this executable. Its event log source goes with it.
/// POSIX: not_supported.
ServiceOutcome uninstall_service(const std::string& name, ServiceStopWait progress = nullptr,
                                 void* context = nullptr);

/// The wait for a service's orderly stop when the caller sets no bound of its own.
inline constexpr int kServiceStopWaitSeconds = 150;

}  // namespace hv::platform
