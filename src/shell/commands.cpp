/*
 * Implements the maintenance commands that act on this directory's running instance through its
 * PID file, plus the help text and the -summary report. -start launches a detached silent copy and
 * waits until that copy holds the PID file's lock. -stop, -reload and -status first call
 * look_at_pid_file, and its lock state decides the path; only a locked file leads to a stop or
 * reload request, keyed on the pid and the file key. -summary rebuilds the report view offline
 * from the state file, the configuration and the snooze file. StopWaitNotice paces the output
 * while a stop is awaited, and every command returns the process exit code.
 */
#include "shell/commands.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "config/monitor_config.h"
#include "output/sinks.h"
#include "platform/instance.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/reload.h"
#include "report/report_view.h"
#include "shell/pid_file.h"
#include "state/host_state.h"
#include "state/snoozes.h"

namespace hv {

const char* banner_text() {
    // A function-local static, built once on the first call and never changed, so the returned
    // pointer stays valid for the rest of the program.
    static const std::string text = std::string("HOSTVIGIL ") + platform::os_name() +
                                    " Version 1.0 - host monitor by the hostvigil developers";
    return text.c_str();
}

// Always returns 0, so -h exits with success. The workers line takes its range and default from
// kMaxWorkers and kDefaultWorkers, so the help follows those constants.
int print_usage(const char* program) {
    print_out("\n%s\n\n", banner_text());
    print_out("Usage:\n");
    for (const char* command :
         {"-start", "-stop", "-reload", "-status", "-summary [--json]", "-check", "-test", "-s"}) {
        print_out("  %s %s\n", program, command);
    }
    print_out("  %s -snooze [TARGET DURATION [REASON...]] | -unsnooze TARGET\n", program);
    print_out("  %s -install [NAME] | -uninstall [NAME]\n", program);
    print_out("  %s -h | --help\n", program);
    print_out("\nOptions:\n");
    print_out("  -start        Start in background mode\n");
    print_out("  -stop         Stop running instance\n");
    print_out("  -reload       Running instance reads its config files again\n");
    print_out("  -status       Show running status\n");
    print_out("  -summary      Show every host's state, since when, round trip and uptime\n");
    print_out("  --json        With -summary: the same as one JSON object, for scripts\n");
    print_out("  -check        Validate config file format\n");
    print_out("  -snooze       Mute alerts of a host (or all) for 90m, 2h, 1d...; alone: list\n");
    print_out("  -unsnooze     End the snooze of a host (all: every snooze)\n");
    print_out("  -test         Send test email / Telegram / Teams alert\n");
    print_out("  -s            Silent mode\n");
    print_out("  -install      Install a Windows service running here (NAME: hostvigil)\n");
    print_out("  -uninstall    Stop and remove the Windows service (NAME: hostvigil)\n");
    print_out("  -h, --help    Show this help\n");
    print_out("\nConfig note:\n");
    print_out("  workers : \"2\"    Concurrent host checks, valid range 1-%d, default %d\n",
              kMaxWorkers, kDefaultWorkers);
    return 0;
}

namespace {

using LockState = platform::LockProbe::State;

// How long -start waits for the new instance to hold its PID file or to fail.
constexpr int kStartWaitSeconds = 30;

// Drops every '\r' from the started instance's captured output, so "ok\r\n" prints as "ok\n"
// without a stray carriage return.
std::string without_carriage_returns(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r')
            out += c;
    }
    return out;
}

// Given to start_detached_self as its test of whether the new instance now holds the PID file.
// Only a locked file counts. The lock holder's pid is compared when the probe learned it
// (nonzero), else the pid written in the file. For example, a locked file with holder 0 and
// recorded pid 4120 matches a child whose pid is 4120.
bool holds_pid_file(std::uint32_t pid) {
    platform::LockProbe probe = platform::probe_lock_file(kPidFile);
    if (probe.state != LockState::locked)
        return false;
    return probe.holder_pid != 0 ? probe.holder_pid == pid : probe.recorded_pid == pid;
}

// Prints why a request (`verb`: "stop", "reload") did not reach instance `pid`; true when it
// was sent.
bool request_delivered(const char* verb, platform::StopRequest result, unsigned long pid) {
    // Each result other than sent prints its own line with the verb and pid, e.g. "Unable to stop
    // hostvigil pid 4120: it belongs to another user". The return after the switch covers any
    // value outside the listed cases.
    switch (result) {
        case platform::StopRequest::sent:
            return true;
        case platform::StopRequest::other_user:
            print_out("Unable to %s hostvigil pid %lu: it belongs to another user\n", verb, pid);
            return false;
        case platform::StopRequest::not_found:
            print_out("Unable to %s hostvigil pid %lu\n", verb, pid);
            return false;
        case platform::StopRequest::not_holder:
            print_out("Unable to %s hostvigil pid %lu: it does not hold %s\n", verb, pid, kPidFile);
            return false;
        case platform::StopRequest::unconfirmed:
            print_out("Unable to %s hostvigil pid %lu: cannot see whether it holds %s\n", verb, pid,
                      kPidFile);
            return false;
    }
    return false;
}

// Asks the instance to stop and waits for it to end, showing that it waits. Never kills it.
int stop_and_wait(const PidFileLook& look) {
    // Widened once to unsigned long so that every %lu format receives a matching type.
    const unsigned long pid = look.pid;
    // An undelivered request returns 1 before any waiting; request_delivered has already printed
    // why.
    if (!request_delivered("stop", platform::request_instance_stop(look.pid, look.file_key), pid))
        return 1;
    // 96 bytes hold the fixed text plus the digits of any unsigned long. snprintf truncates rather
    // than overflowing.
    char intro[96];
    std::snprintf(intro, sizeof intro, "Waiting for hostvigil pid %lu to finish its sends ", pid);
    StopWaitNotice notice(intro);
    // Each pass waits up to 1000 ms for the process to end, so `waited` counts roughly elapsed
    // seconds. The loop ends when the process ends, or when notice.second returns false at 150
    // waited seconds.
    for (int waited = 1; !platform::wait_for_process_end(look.pid, 1000); ++waited) {
        if (!notice.second(waited)) {
            // Closes the line of dots first, so the failure message starts on a line of its own.
            notice.end();
            print_out(
                "hostvigil pid %lu has not stopped after %d s; it was left running, "
                "not killed\n",
                pid, kStopWaitSeconds);
            return 1;
        }
    }
    notice.end();
    // An instance that ended without its orderly stop leaves its file behind.
    platform::remove_unlocked_file(kPidFile);
    print_out("hostvigil stopped\n");
    return 0;
}

}  // namespace

StopWaitNotice::StopWaitNotice(std::string intro) : intro_(std::move(intro)) {}

// Trace: waited 1 and 2 print nothing and return true. At 3 the intro and a first dot appear. Each
// later second adds a dot, and at kStopWaitSeconds (150) the call returns false.
bool StopWaitNotice::second(int waited) {
    // An idle instance ends within about a second (its rounds look at the stop request once a
    // second); a wait of several seconds is sends being finished, and is shown.
    constexpr int kQuietWaitSeconds = 3;
    if (waited < kQuietWaitSeconds)
        return true;
    if (!shown_) {
        print_text(intro_);
        shown_ = true;
    }
    print_out(".");
    // The dots carry no line feed, so they are flushed to show as each second passes.
    std::fflush(stdout);
    return waited < kStopWaitSeconds;
}

// Resetting shown_ makes a later end() print nothing, so a second call adds no blank line.
void StopWaitNotice::end() {
    if (shown_)
        print_out("\n");
    shown_ = false;
}

// Starts a copy of this program with -s and waits up to kStartWaitSeconds. There are three
// outcomes. If the copy is ready, the result is 0 and its pid is printed. If it ended, the result
// is 1, and the exit code is printed only when the copy said nothing itself. Otherwise it is still
// running without the lock, the result is 1, and a timeout line is printed.
int command_start() {
    platform::DetachedStart start =
        platform::start_detached_self({"-s"}, kStartWaitSeconds, holds_pid_file);
    if (!start.created) {
        print_out("start failed\n");
        return 1;
    }
    // The instance's own words: a loader's notice, or why it did not start.
    std::string said = without_carriage_returns(start.output);
    // Printed even when the start succeeds, since a loader's notice can come with a good start.
    print_text(said);
    const unsigned long pid = start.pid;
    if (start.ready) {
        print_out("hostvigil started pid %lu\n", pid);
        return 0;
    }
    if (start.ended) {
        if (said.empty())
            print_out("hostvigil ended at start with exit code %d\n", start.exit_code);
        return 1;
    }
    print_out("hostvigil pid %lu has not claimed %s within %d s\n", pid, kPidFile,
              kStartWaitSeconds);
    return 1;
}

// A missing file or a non-regular file counts as "not running" and exits 0, because there is
// nothing to stop. An unlocked file with pid 0 is the same case. An unlocked file with a pid is a
// leftover and is removed. Only a locked file reaches stop_and_wait.
int command_stop() {
    PidFileLook look = look_at_pid_file();
    switch (look.state) {
        case LockState::missing:
        case LockState::not_regular:
            print_out("hostvigil not running\n");
            return 0;
        case LockState::unreadable:
            print_out("Unable to read pid file %s\n", kPidFile);
            return 1;
        case LockState::unlocked:
            if (look.pid == 0) {
                print_out("hostvigil not running\n");
                return 0;
            }
            print_out("hostvigil pid file exists but process not alive\n");
            platform::remove_unlocked_file(kPidFile);
            return 0;
        case LockState::locked:
            break;
    }
    return stop_and_wait(look);
}

// Unlike -stop, every not-running state returns 1 here, because a reload that reaches no instance
// has not happened.
int command_reload() {
    PidFileLook look = look_at_pid_file();
    switch (look.state) {
        case LockState::missing:
        case LockState::not_regular:
        case LockState::unlocked:
            print_out("hostvigil not running\n");
            return 1;
        case LockState::unreadable:
            print_out("Unable to read pid file %s\n", kPidFile);
            return 1;
        case LockState::locked:
            break;
    }
    const unsigned long pid = look.pid;
    if (!request_delivered("reload", platform::request_instance_reload(look.pid, look.file_key),
                           pid))
        return 1;
    // The instance takes the request between rounds; its verdict goes to its log.
    print_out("hostvigil pid %lu asked to reload; the outcome goes to %s\n", pid, kEventLogFile);
    return 0;
}

// Unlike -stop, a non-regular file is reported as unreadable and exits 1 rather than 0. A live
// instance is reported only from a locked file.
int command_status() {
    PidFileLook look = look_at_pid_file();
    const unsigned long pid = look.pid;
    switch (look.state) {
        case LockState::missing:
            print_out("hostvigil not running\n");
            return 0;
        // A directory or device in its place cannot be read either, and keeps any instance
        // from starting here: the administrator has to look.
        case LockState::not_regular:
        case LockState::unreadable:
            print_out("Unable to read pid file %s\n", kPidFile);
            return 1;
        case LockState::unlocked:
            if (look.pid == 0) {
                print_out("hostvigil not running\n");
            } else if (platform::is_instance_alive(look.pid)) {
                // A running copy of this program that does not hold this file: another
                // directory's instance, whose number was written here. It is left alone.
                print_out("hostvigil not running here (pid %lu in %s is another instance's)\n", pid,
                          kPidFile);
            } else {
                print_out("hostvigil pid file exists but process dead\n");
            }
            return 0;
        case LockState::locked:
            break;
    }
    // The stop check is used only to learn whether the instance belongs to another user. It sends
    // nothing, and any other result prints the plain running line.
    if (platform::check_stop_request(look.pid, look.file_key) ==
        platform::StopRequest::other_user) {
        print_out("hostvigil running (pid %lu, owned by another user)\n", pid);
    } else {
        print_out("hostvigil running pid %lu\n", pid);
    }
    return 0;
}

}  // namespace hv

namespace hv {

// The state file is read first, so a missing or unusable one is reported before the configuration
// is loaded. Each failure returns 1 with no JSON, whatever the form.
int command_summary(MonitorSettings& settings, HostTable& hosts, SummaryForm form) {
    state::Snapshot snapshot;
    std::string reason;
    switch (state::load_state(state::kStateFile, snapshot, reason)) {
        case state::LoadResult::loaded:
            break;
        case state::LoadResult::missing:
            print_out("No state file %s yet: run mode writes it after its first round\n",
                      state::kStateFile);
            return 1;
        case state::LoadResult::ignored:
            print_out("State file %s cannot be used: %s\n", state::kStateFile, reason.c_str());
            return 1;
        case state::LoadResult::directory:
            print_out("%s is a directory; state will not be kept\n", state::kStateFile);
            return 1;
    }
    // Returns 1 without a line of its own here.
    if (load_monitor_config(settings, hosts) != MonitorLoadResult::ok)
        return 1;
    // These values are copied out before the snapshot is moved into restore_hosts, after which its
    // contents can no longer be relied on.
    const std::int64_t last_round = snapshot.last_round;
    const std::int64_t round_duration_us = snapshot.round_duration_us;
    const std::int64_t offline_since = snapshot.offline_since;
    const std::vector<state::SendTotals> sends = snapshot.sends;
    state::restore_hosts(hosts, settings.host_count, std::move(snapshot));

    // Taken once, so snooze expiry, the view and the rendering all use the same moment.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // The snoozes are shown as the instance sees them; a file it cannot use mutes nothing.
    std::vector<Snooze> snoozes;
    std::string snooze_reason;
    state::load_snoozes(kSnoozeFile, now, snoozes, snooze_reason);
    ReportView view = make_report_view(settings, hosts, now);
    mark_muted_hosts(view, settings, hosts, snoozes, now);
    view.last_round = last_round;
    view.round_duration_us = round_duration_us;
    view.offline_since = offline_since;
    // Each channel adds two rows, "ok" and "failed". For example, 5 good and 1 failed sends become
    // the rows ok 5 and failed 1.
    for (const state::SendTotals& totals : sends) {
        view.sends.push_back(
            {channel_key(totals.channel), "ok", static_cast<std::uint64_t>(totals.ok)});
        view.sends.push_back(
            {channel_key(totals.channel), "failed", static_cast<std::uint64_t>(totals.failed)});
    }
    // Rendered whole before anything is printed: a script never reads half a document.
    const std::string text =
        form == SummaryForm::json ? render_summary_json(view, now) : render_summary(view, now);
    // The whole text is printed in one call, then flushed before the exit code is returned.
    print_text(text);
    std::fflush(stdout);
    return 0;
}

}  // namespace hv
