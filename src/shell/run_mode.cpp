#include "shell/run_mode.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notify/transient_file.h"
#include "output/config_report.h"
#include "output/sinks.h"
#include "platform/instance.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/reload.h"
#include "platform/service.h"
#include "platform/stop.h"
#include "policy/uplink.h"
#include "probe/probes.h"
#include "shell/commands.h"
#include "shell/pid_file.h"
#include "shell/session.h"

namespace hv {
namespace {

// Ends a start that cannot go on. The console has already been told (by `said`, printed here,
// or by the loaders); a service has no console, so its refusal goes to the system's event log
// and to the program's own log, with `reason` as its exit code.
int refuse_start(RunAs run_as, StartRefusal reason, const std::string& said, bool print = true) {
    if (print)
        print_out("%s\n", said.c_str());
    if (run_as == RunAs::console)
        return 1;
    const int code = static_cast<int>(reason);
    std::string text =
        "hostvigil service could not start (exit code " + std::to_string(code) + "): " + said;
    platform::service_report_error(text);
    log_event("%s", text.c_str());
    return code;
}

// What a loader said, for the service's refusal: its first finding, or a general line.
std::string config_finding(const ConfigReportCapture& capture, const char* file) {
    std::string line = capture.first_line();
    return line.empty() ? std::string(file) + " is missing or invalid" : line;
}

void print_start_banner(const MonitorSettings& settings) {
    console_print("\n%s\n\n", banner_text());
    console_print(
        "Targets: %d  Interval: %d sec  FastRetry: %d sec  PingCount: %d  Workers: %d\n\n",
        settings.host_count, settings.interval, settings.fast_retry_interval, settings.pingcount,
        settings.workers);
    if (settings.uplink_count > 0) {
        std::vector<std::string> uplinks;
        for (int i = 0; i < settings.uplink_count && i < kMaxUplinks; ++i)
            uplinks.emplace_back(settings.uplinks[static_cast<std::size_t>(i)].view());
        console_print("Uplinks: %s\n\n", join_names(uplinks).c_str());
    }
}

}  // namespace

int run_mode(MonitorSettings& settings, HostTable& hosts, AlertSettings& alerts,
             std::int32_t& heartbeat_state, RunAs run_as) {
    platform::install_stop_handler();
    platform::prepare_reload_requests();

    // A running instance holds the PID file's lock; whatever a file nobody holds says, it is
    // no instance, and claiming it below takes it over.
    if (platform::probe_lock_file(kPidFile).state == platform::LockProbe::State::locked)
        return refuse_start(run_as, StartRefusal::already_running, "hostvigil already running");

    {
        // From a console the loaders print their findings; a service keeps the first one for
        // its refusal.
        std::optional<ConfigReportCapture> capture;
        if (run_as == RunAs::service)
            capture.emplace();
        const char* failed = nullptr;
        // A value -check refuses of a key that stops a start ends it here, with -check's words:
        // left out, a maintenance window or quiet hours would page people they are meant to
        // spare.
        if (load_monitor_config(settings, hosts, kMonitorConfigFile, KeyFaults::refused) !=
                MonitorLoadResult::ok ||
            !has_hosts_to_watch(settings.host_count))
            failed = kMonitorConfigFile;
        else if (load_alert_config(alerts, kAlertConfigFile, KeyFaults::refused) !=
                 AlertLoadResult::ok)
            failed = kAlertConfigFile;
        if (failed != nullptr) {
            std::string finding = capture ? config_finding(*capture, failed) : std::string();
            capture.reset();
            return refuse_start(run_as, StartRefusal::configuration, finding, false);
        }
    }

    std::unique_ptr<platform::LockedFile> pid_file;
    switch (platform::LockedFile::claim(kPidFile, pid_file)) {
        case platform::LockedFile::Claim::claimed:
            break;
        case platform::LockedFile::Claim::held:
            return refuse_start(run_as, StartRefusal::already_running, "hostvigil already running");
        case platform::LockedFile::Claim::not_regular:
        case platform::LockedFile::Claim::failed:
            return refuse_start(run_as, StartRefusal::pid_file,
                                std::string("Unable to write pid file ") + kPidFile);
    }
    platform::accept_stop_requests(pid_file->file_key());
    platform::accept_reload_requests(pid_file->file_key());
    // Message files of an instance killed during a send hold alert texts: they go now.
    sweep_transient_files();
    // Only the instance that holds the PID file touches the alert file.
    conceal_alert_secrets(alerts);
    std::fflush(stdout);
    // A silent instance prints nothing more: a -start waiting on its output sees the end now.
    if (is_silent())
        platform::release_standard_output();

    {
        // From here on the console and the event log are written by threads of their own: a
        // console nobody reads or a hung disk under the log never stops a check or a send.
        // Everything queued is written before the PID file goes, so a -stop that sees it gone
        // finds the log complete.
        OutputWriter output;
        print_start_banner(settings);
        // A refused echo socket never stops the start: the system ping does the checks, and
        // the user is told why, once, before the first round.
        if (settings.probe == ProbeKind::icmp)
            open_echo_probe();
        // Start-up is complete: a service manager waiting for it (systemd's Type=notify, the
        // Windows service control manager) now sees the instance running.
        platform::service_report_running();
        run_session(settings, hosts, alerts, heartbeat_state);
    }

    pid_file->remove();
    platform::stop_finished();
    return 0;
}

}  // namespace hv
