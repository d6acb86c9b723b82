// Run mode: the monitoring instance of this working directory.
#pragma once

#include <cstdint>

#include "config/alert_config.h"
#include "config/monitor_config.h"

namespace hv {

/// Why run mode refused to start. As a service, the number is the service-specific exit code
/// the service manager shows (a console run ends with exit code 1 for each).
enum class StartRefusal {
    configuration = 1,      ///< hostvigil_host.txt or hostvigil_email.txt missing or invalid
    already_running = 2,    ///< another instance holds the PID file of the directory
    pid_file = 3,           ///< the PID file cannot be written
    working_directory = 4,  ///< the service's directory cannot be entered (platform/service.h)
};

/// Where run mode runs: from a console (or systemd, whose journal keeps standard output), or
/// as a Windows service, which has no standard output.
enum class RunAs { console, service };

/// Refuses a second instance, loads both files, claims the PID file, prints the banner and
/// the settings summary, and monitors until a stop request. Returns the exit code: 0, or for a
/// refused start 1 from a console and the StartRefusal's number as a service, which also
/// writes the refusal to the system's event log and to hostvigil_log.txt.
int run_mode(MonitorSettings& settings, HostTable& hosts, AlertSettings& alerts,
             std::int32_t& heartbeat_state, RunAs run_as = RunAs::console);

}  // namespace hv
