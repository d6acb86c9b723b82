#include "shell/snooze_commands.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "output/sinks.h"
#include "output/timestamp.h"
#include "platform/command_lock.h"
#include "state/snoozes.h"

namespace hv {
namespace {

// A reason longer than this is cut: the list and the log stay readable.
constexpr std::size_t kMaxReasonBytes = 200;

// How long a command waits while others change the snoozes file; each holds it for an instant.
constexpr int kSnoozeLockWaitMs = 20000;

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string time_text(std::int64_t t) {
    return std::string(format_timestamp(static_cast<std::time_t>(t)).view());
}

// Reads the snoozes in force; prints why and returns false when the file cannot be used, so
// that nothing in it is written over.
bool read_snoozes(std::int64_t now, std::vector<Snooze>& snoozes) {
    std::string reason;
    if (state::load_snoozes(kSnoozeFile, now, snoozes, reason) == state::SnoozeLoad::unusable) {
        print_out("Snooze file %s cannot be used: %s; fix or delete it\n", kSnoozeFile,
                  reason.c_str());
        return false;
    }
    return true;
}

// Holds the snoozes file for one read-modify-write, so that commands run side by side take
// turns and none writes over another's change. False, and why printed, when another command
// kept it for the whole wait. A lock file that cannot be made (a read-only folder) leaves
// `lock` empty: the command goes on as it would alone, and its write says what fails.
bool hold_snoozes(std::unique_ptr<platform::CommandLock>& lock) {
    if (platform::CommandLock::take(state::kSnoozeLockFile, kSnoozeLockWaitMs, lock) !=
        platform::CommandLock::Take::busy)
        return true;
    print_out("Snooze file %s is being changed by another command; try again\n", kSnoozeFile);
    return false;
}

bool write_snoozes(const std::vector<Snooze>& snoozes) {
    if (state::save_snoozes(kSnoozeFile, snoozes))
        return true;
    print_out("Unable to write %s\n", kSnoozeFile);
    return false;
}

int list_snoozes() {
    std::vector<Snooze> snoozes;
    if (!read_snoozes(now_seconds(), snoozes))
        return 1;
    if (snoozes.empty()) {
        print_out("Nothing is snoozed\n");
        return 0;
    }
    for (const Snooze& snooze : snoozes) {
        print_out("%s snoozed until %s%s%s\n", snooze.target.c_str(),
                  time_text(snooze.until).c_str(), snooze.reason.empty() ? "" : ": ",
                  snooze.reason.c_str());
    }
    return 0;
}

bool is_configured_host(const HostTable& hosts, int host_count, const std::string& target) {
    for (int i = 1; i <= host_count && i <= kMaxHosts; ++i) {
        if (hosts.at(i).host.view() == target)
            return true;
    }
    return false;
}

}  // namespace

int command_snooze(MonitorSettings& settings, HostTable& hosts, int argc, char** args) {
    if (argc == 0)
        return list_snoozes();
    const std::string target = args[0];
    if (argc < 2) {
        print_out("-snooze %s needs a duration such as 90m, 2h or 1d\n", target.c_str());
        return 1;
    }
    const std::int64_t seconds = parse_snooze_duration(args[1]);
    if (seconds < 0) {
        print_out(
            "Invalid duration %s: give minutes, hours or days such as 90m, 2h or 1d, at most "
            "30d\n",
            args[1]);
        return 1;
    }
    if (target != kSnoozeAll) {
        if (load_monitor_config(settings, hosts) != MonitorLoadResult::ok)
            return 1;
        if (!is_configured_host(hosts, settings.host_count, target)) {
            print_out("%s is not a host of %s; name a host as written there, or all\n",
                      target.c_str(), kMonitorConfigFile);
            return 1;
        }
    }
    std::string reason;
    for (int i = 2; i < argc; ++i) {
        if (!reason.empty())
            reason += ' ';
        reason += args[i];
    }
    if (reason.size() > kMaxReasonBytes)
        reason.resize(kMaxReasonBytes);

    std::unique_ptr<platform::CommandLock> lock;
    if (!hold_snoozes(lock))
        return 1;
    const std::int64_t now = now_seconds();
    std::vector<Snooze> snoozes;
    if (!read_snoozes(now, snoozes))
        return 1;
    // A new snooze of a target replaces its old one, shorter or longer.
    std::vector<Snooze> kept;
    for (Snooze& snooze : snoozes) {
        if (snooze.target != target)
            kept.push_back(std::move(snooze));
    }
    kept.push_back({target, now + seconds, reason});
    if (!write_snoozes(kept))
        return 1;
    const std::string until = time_text(now + seconds);
    log_event("Snooze %s until %s%s%s", target.c_str(), until.c_str(), reason.empty() ? "" : ": ",
              reason.c_str());
    print_out("%s snoozed until %s\n", target.c_str(), until.c_str());
    return 0;
}

int command_unsnooze(int argc, char** args) {
    if (argc < 1) {
        print_out("-unsnooze needs a host of %s, or all\n", kMonitorConfigFile);
        return 1;
    }
    const std::string target = args[0];
    std::unique_ptr<platform::CommandLock> lock;
    if (!hold_snoozes(lock))
        return 1;
    std::vector<Snooze> snoozes;
    if (!read_snoozes(now_seconds(), snoozes))
        return 1;
    std::vector<Snooze> kept;
    for (Snooze& snooze : snoozes) {
        if (target != kSnoozeAll && snooze.target != target)
            kept.push_back(std::move(snooze));
    }
    if (kept.size() == snoozes.size()) {
        print_out("%s is not snoozed\n", target.c_str());
        return 1;
    }
    if (!write_snoozes(kept))
        return 1;
    log_event("Unsnooze %s", target.c_str());
    print_out("%s unsnoozed\n", target.c_str());
    return 0;
}

}  // namespace hv
