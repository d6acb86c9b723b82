// The monitor configuration "hostvigil_host.txt": global settings and the host table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "config/host_history.h"
#include "config/maintenance.h"
#include "config/parents.h"
#include "config/syntax.h"
#include "output/fixed_text.h"

namespace hv {

inline constexpr const char* kMonitorConfigFile = "hostvigil_host.txt";
inline constexpr int kMaxHosts = 255;   ///< room in the host table
inline constexpr int kMaxWorkers = 50;  ///< upper bound of `workers`
inline constexpr int kDefaultWorkers = 2;
inline constexpr int kMaxGroupSeconds = 300;  ///< upper bound of `group_seconds`
inline constexpr int kMaxUplinks = 5;         ///< most `uplink` addresses

inline constexpr int kMaxAlertWindow = 60;  ///< upper bound of `alertwindow`

/// How a host's checks become verdicts beyond "down after `alertcount` failures in a row":
/// connection quality, confirmations and flapping. Every rule is off by default. Given before
/// the first host, a key sets the rule for every host; in a host's block, for that host.
struct QualityRules {
    std::int32_t loss_percent = -1;  ///< key `loss_percent`, 1 to 100; -1: loss not judged
    std::int32_t rtt_ms = -1;        ///< key `rtt_ms`, 1 and up; -1: round trip not judged
    std::int32_t degradecount = 3;   ///< key `degradecount`: checks in a row that raise or clear
    /// key `alertwindow`, `alertcount` to 60: the alert needs `alertcount` failures among the
    /// last `alertwindow` checks; 0: `alertcount` failures in a row
    std::int32_t alertwindow = 0;
    std::int32_t recovercount = 1;    ///< key `recovercount`: good checks in a row that recover
    std::int32_t flap_detection = 0;  ///< key `flap_detection`: 1 for "yes"
    std::int32_t flap_high = 20;  ///< key `flap_high`: percent state change that starts flapping
    std::int32_t flap_low = 5;    ///< key `flap_low`: percent state change that ends it

    bool judges_quality() const { return loss_percent > 0 || rtt_ms > 0; }
    bool operator==(const QualityRules&) const = default;
};

/// How a round hands its hosts to the workers.
enum class RoundSchedule : std::int32_t {
    batch,   ///< groups of `workers` consecutive hosts; a group starts when the last one ended
    window,  ///< up to `workers` checks at once; the next host starts as soon as any check ends
};

/// What sends a host's echo requests.
enum class ProbeKind : std::int32_t {
    ping,  ///< the system `ping`, one process per check
    icmp,  ///< this process, from one socket per address family for all hosts
};

/// Process-wide monitor settings. Filled on the main thread before any worker exists, read
/// without locks afterwards.
struct MonitorSettings {
    std::int32_t interval = 15;              ///< seconds between rounds; 1 and up
    std::int32_t fast_retry_interval = 4;    ///< seconds after a round with a failure; 1 and up
    std::int32_t pingcount = 3;              ///< echo requests per probe; 1 and up
    std::int32_t workers = kDefaultWorkers;  ///< hosts checked at once; 1 to 50
    std::int32_t host_count = 0;             ///< hosts in the table, 0 to 255
    RoundSchedule schedule = RoundSchedule::batch;  ///< key `schedule`: "batch" or "window"
    ProbeKind probe = ProbeKind::ping;              ///< key `probe`: "ping" or "icmp"
    bool probe_set = false;                         ///< the file has a `probe` line
    FixedText<128> instance_name;  ///< this station's name; the computer's by default
    FixedText<256> status_page;    ///< HTML status page rewritten after every round; empty: none
    FixedText<256> metrics_file;  ///< Prometheus text file rewritten after every round; empty: none
    /// Seconds alerts and recoveries are collected into one notice per channel, counted from
    /// the first of them; 0 to 300, 0: every notice goes out on its own.
    std::int32_t group_seconds = 0;
    /// Key `uplink`: addresses the monitor itself must always reach (gateway, resolver,
    /// upstream router), in file order. When more than half of them fail at a round's start,
    /// that round raises no alert. Texts is_usable_host refuses and any beyond the fifth are
    /// left out.
    std::array<FixedText<128>, kMaxUplinks> uplinks;
    std::int32_t uplink_count = 0;  ///< uplinks in use, 0 to 5; 0: every round counts
    MaintenanceList maintenance;    ///< `maintenance` lines before the first host: every host's
    QualityRules quality;           ///< the rules every host starts with
};

/// One monitored host. The configuration fields never change after the load; the run-time
/// fields are guarded by the host-state lock of the host check.
struct HostRecord {
    FixedText<128> host;           ///< name or address handed to ping and to the TCP probe
    std::int32_t timeoutsec = 3;   ///< per-probe wait in seconds; 1 and up
    std::int32_t alertcount = 20;  ///< consecutive failures that raise the alert; 1 and up
    std::int32_t fail_count = 0;   ///< run time: consecutive failed checks
    std::int32_t alert_sent = 0;   ///< run time: 1 while an alert is outstanding
    std::int32_t tcpfallback = 1;  ///< 1: a failed ping is followed by TCP connect attempts
    std::int32_t name_failed = 0;  ///< run time: 1 once this outage has logged a failed look-up
    /// run time: 1 once this outage has logged a fallback skipped for a look-up still running
    std::int32_t lookup_pending = 0;
    FixedText<256> pinglossmsg{"default"};  ///< alert text; "default" (any case) or empty: built-in
    FixedText<256> pingbackmsg{"default"};  ///< recovery text, same rule
    /// Minutes between reminders of this host's alert; -1: the alert file's `remind_minutes`
    std::int32_t remind_minutes = -1;
    FixedText<512> last_status;  ///< run time: status text of the most recent check
    /// Host numbers of the hosts this one is reached through (key `parent`), in file order.
    std::array<std::int16_t, kMaxParents> parents{};
    std::int32_t parent_count = 0;  ///< entries used in `parents`, 0 to kMaxParents
    std::int32_t child_count = 0;   ///< hosts that name this one as a parent
    MaintenanceList maintenance;    ///< this host's own `maintenance` lines
    /// run time: 1 while the host fails past its `alertcount` with all its parents down, so
    /// its failure is put down to them and it raises no alert of its own
    std::int32_t unreachable = 0;
    /// run time: the round whose check of this host has ended (0: none yet); guarded by the
    /// round's lock, so that a host checked ahead of its turn is not checked twice
    std::int64_t checked_round = 0;
    std::int64_t last_check_time = 0;  ///< run time: when the most recent check ended (epoch s)
    std::int64_t state_since = 0;      ///< run time: when the host last went up or down (epoch s)
    HostHistory history;               ///< run time: recent results for the reports
    /// run time, guarded like `alert_sent`: the outstanding alert's reminders and escalation
    std::int64_t alert_time = 0;     ///< when the alert was queued (epoch s); 0: unknown
    FixedText<512> alert_text;       ///< the alert's text without its time stamp
    std::int32_t reminders = 0;      ///< reminders sent for it
    std::int64_t last_reminder = 0;  ///< when the last one was sent (epoch s); 0: none
    std::int32_t escalated = 0;      ///< 1 once the escalation notice went out
    QualityRules quality;            ///< this host's quality, confirmation and flapping rules
    /// run time: the checks that counted towards `alertwindow`, bit 0 the newest, 1 = failed
    std::uint64_t window_bits = 0;
    std::int32_t window_count = 0;  ///< run time: checks held in `window_bits`, 0 to 60
    /// run time: good checks in a row while the alert is out; the recovery waits for
    /// `recovercount` of them
    std::int32_t recover_run = 0;
    /// run time: checks in a row that would raise (while not degraded) or clear (while
    /// degraded) the degraded verdict
    std::int32_t quality_run = 0;
    /// run time: a flapping start (a degraded verdict) raised while the host was muted, held
    /// back until the first check after the mute; kept in the state file
    bool flapping_held = false;
    bool degraded_held = false;
    /// run time: the wall clock's steps (MonitorContext::clock_steps) when `state_since` was
    /// set, so an outage is measured without them
    std::int64_t steps_at_since = 0;
};

/// The fixed table of hosts, addressed by host number 1 to `host_count` in file order.
struct HostTable {
    std::array<HostRecord, kMaxHosts + 1> records;  ///< element 0 is unused
    HostRecord& at(int index) { return records[static_cast<std::size_t>(index)]; }
    const HostRecord& at(int index) const { return records[static_cast<std::size_t>(index)]; }
};

enum class MonitorLoadResult {
    ok,
    missing_file,    ///< printed "%s is not existed\n"; the process ends with 1
    too_many_hosts,  ///< printed "Too many hosts (max %d)\n"; the process ends with 1
    utf16_text,      ///< printed "%s is UTF-16 text; save it as UTF-8\n"; the process ends with 1
    bad_parents,     ///< printed what link_parents says of the `parent` lines; ends with 1
    refused,         ///< printed the -check findings of the keys that stop a start; ends with 1
};

/// The schedule named by a `schedule` value ("batch" or "window", exactly); false for any
/// other text, which leaves `schedule` as it was.
bool parse_round_schedule(std::string_view value, RoundSchedule& schedule);

/// The probe named by a `probe` value ("ping" or "icmp", exactly); false for any other text,
/// which leaves `probe` as it was.
bool parse_probe_kind(std::string_view value, ProbeKind& probe);

/// Reads `path` into `settings` and `table` with every default and clamp; a UTF-8 byte order
/// mark at its start is skipped. Prints its fatal messages to standard output itself; the
/// caller ends the process with exit code 1 when the result is not ok. With KeyFaults::refused
/// a value of a key that stops a start (maintenance, uplink, group_seconds, remind_minutes)
/// that -check refuses is fatal too: every such finding is printed as -check prints it
/// ("Line 7: ...") and the result is `refused`.
MonitorLoadResult load_monitor_config(MonitorSettings& settings, HostTable& table,
                                      const char* path = kMonitorConfigFile,
                                      KeyFaults faults = KeyFaults::tolerated);

/// True when `text` can stand as an `uplink`: a host text is_usable_host takes that fits the
/// field whole (a text cut short would name another address).
bool is_usable_uplink(std::string_view text);

/// The last word on a monitor file with `host_count` hosts, for run mode and -check alike: with
/// no host in it there is nothing to watch, and an instance that started anyway would look
/// healthy while it watches nothing. Prints "no host to watch in %s\n" and returns false then.
bool has_hosts_to_watch(int host_count, const char* path = kMonitorConfigFile);

}  // namespace hv
