// The monitor: host checks in batches of worker threads, round after round, and the daily
// heartbeat.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "config/alert_config.h"
#include "config/maintenance.h"
#include "config/monitor_config.h"
#include "notify/channel.h"
#include "probe/probes.h"

namespace hv {

class Outbox;
namespace state {
class StateStore;
}

struct MonitorContext;

/// The argument of one host check. The loop sets `index` (1-based host number) and clears
/// `failed` before the check; the check writes only `failed` (1: the host failed this check);
/// the loop reads it after the check has ended, so no lock guards it.
struct WorkerSlot {
    std::int32_t index = 0;
    std::int32_t failed = 0;
};

/// What the monitor does to the outside world apart from notices: probes, worker threads and
/// the one-second sleeps. The defaults call the real probes; unit tests override single
/// operations to script hosts. Every operation may be called from several worker threads at
/// once. Notices leave through the context's delivery queue only.
class MonitorServices {
  public:
    virtual ~MonitorServices() = default;

    /// What ping showed: the reply count, a name that does not resolve, the round-trip time.
    virtual PingResult ping(const char* host, int timeoutsec, int pingcount, StatusText& status);
    /// The same from this process's own echo sockets (`probe : "icmp"`), see echo_probe.
    virtual PingResult echo(const char* host, int timeoutsec, int pingcount, StatusText& status);
    /// Every host's echo at once, from this thread (see echo_probe_all); false when the echo
    /// sockets cannot be used, and nothing was probed.
    virtual bool echo_round(std::span<const EchoTarget> targets, int pingcount,
                            std::span<PingResult> results, std::span<StatusText> statuses);
    /// ping or echo, as `probe` chooses.
    PingResult probe(ProbeKind kind, const char* host, int timeoutsec, int pingcount,
                     StatusText& status) {
        return kind == ProbeKind::icmp ? echo(host, timeoutsec, pingcount, status)
                                       : ping(host, timeoutsec, pingcount, status);
    }
    virtual FallbackResult tcp_fallback(const char* host, int timeoutsec, StatusText& status);

    /// Starts a thread that runs check_host on `slot`, then `on_end` (when set) on the same
    /// thread. Throws std::system_error when the thread cannot be created; the loop then runs
    /// the check inline.
    virtual std::thread start_worker(MonitorContext& context, WorkerSlot* slot,
                                     std::function<void()> on_end);

    /// One of the loop's one-second sleeps.
    virtual void sleep_one_second();

    /// The time of day the maintenance windows and snoozes are judged by (epoch seconds).
    virtual std::int64_t wall_time();

    /// The services used when a context names none.
    static MonitorServices& real();
};

/// What the instance did, for the reports. The send counters are written by the delivery
/// queue; the round fields only by the main thread between rounds.
struct RunStats {
    /// Sends per channel: [channel][0] succeeded, [channel][1] failed.
    SendCounters sends;
    /// When the last complete round started; 0 none yet. Atomic: the senders read it when
    /// they record the state after a send.
    std::atomic<std::int64_t> last_round{0};
    std::atomic<std::int64_t> round_duration_us{0};  ///< how long the checks of that round took
};

/// Told after every complete round, on the main thread, with no lock held; may read the host
/// records without the host-state lock, since no check runs then.
class RoundObserver {
  public:
    virtual ~RoundObserver() = default;
    virtual void round_finished(const MonitorContext& context) = 0;
};

/// What the checks of one round share. A failing host may have its parents checked ahead of
/// their turn; `started` and each host's `checked_round` keep that to one check per host and
/// round, and never two at once: a check that finds its host's check already running waits
/// for it to end. Parents form no loop, so such waits cannot close a circle. No lock is held
/// while a check runs.
struct RoundState {
    std::int64_t serial = 0;        ///< set by the loop between rounds, 1 for the first round
    std::mutex mutex;               ///< guards `started` and the records' `checked_round`
    std::condition_variable ended;  ///< told whenever a check of this round ends
    /// Per host number: the round whose check of the host has started (0: none yet).
    std::array<std::int64_t, kMaxHosts + 1> started{};
    /// With `probe : "icmp"`: every host's echo result of this round by host number, probed
    /// together before the checks start, which take them instead of probing. Empty otherwise.
    std::vector<PingResult> echoes;
    std::vector<StatusText> echo_status;
};

/// The process-wide records the monitor works on. `services` may stay null: the real probes
/// are used then. `stats` and `observer` may stay null too. Every notice is queued in the
/// `outbox`; without one nothing is sent. With a `store`, the host states and pending notices
/// are handed to it after every round and transition.
struct MonitorContext {
    MonitorSettings& settings;
    HostTable& hosts;
    AlertSettings& alerts;
    MonitorServices* services = nullptr;
    RunStats* stats = nullptr;
    RoundObserver* observer = nullptr;
    Outbox* outbox = nullptr;
    state::StateStore* store = nullptr;
    /// The running round; null outside the loop: each check then judges parents by their
    /// latest result, and a parent's alert goes out at its own check.
    RoundState* round = nullptr;
    /// True while this round's uplinks mostly failed: a failed check then raises no alert and
    /// does not count. Set by the loop before the round's checks start, read by them.
    bool round_offline = false;
    /// When the monitor's own link went away (epoch s); 0 online. Written by the main thread,
    /// read by whichever thread saves the state.
    std::atomic<std::int64_t> offline_since{0};
    /// How far the wall clock has been stepped since the loop started (seconds, forward
    /// positive), as the loop tells it from the monotonic clock once a round; outages are
    /// measured without it. Written by the main thread, read by the checks.
    std::atomic<std::int64_t> clock_steps{0};
    /// Takes a requested reload (platform::take_reload_request), on the main thread between
    /// rounds with no check running: may replace the settings, the host table and the alert
    /// settings in place. True when new settings took effect. Empty: requests stay untaken.
    std::function<bool()> reload{};
    /// The snoozes in force: read from the snoozes file by the loop before every round, read
    /// only by the checks.
    std::vector<Snooze> snoozes{};

    MonitorServices& use() const {
        return services != nullptr ? *services : MonitorServices::real();
    }
};

/// The host-state lock: guards `fail_count`, `alert_sent` and `last_status` of every
/// HostRecord. Taken before the console lock and the delivery queue's lock, so a notice is
/// queued in the same step that marks its alert sent or cleared; never held during a probe or
/// a send.
std::mutex& host_state_lock();

/// One check of the host named by `slot`: probes it, updates its record and prints its line,
/// and queues the alert or the recovery notice on a transition. Returns 0 in every
/// case; a null slot or an index outside the host table changes nothing. Within a round, a
/// host already checked (ahead of its turn, as a parent) is not probed again: the slot gets
/// that check's outcome.
int check_host(MonitorContext& context, WorkerSlot* slot);

/// Raises the alerts held back for the end of the round: a host that others name as their
/// parent and that reached its `alertcount` in this round alerts once every host of the round
/// has been checked, so its alert can name the hosts behind it that are unreachable, whatever
/// their order in the file. Main thread, between rounds.
void raise_parent_alerts(MonitorContext& context);

/// Queues the reminders, and the escalation notices, that are due at `now` (epoch s) for the
/// hosts whose alert is outstanding. Main thread, between rounds.
void send_due_reminders(MonitorContext& context, std::int64_t now);

/// Lets out, on each channel in its quiet hours, the held alert of every host whose alert is
/// out and that has been down for `quiet_override_minutes` (0: never), with a line in the
/// event log. Main thread, at the end of a round.
void break_through_quiet_hours(MonitorContext& context, std::int64_t now);

/// Hands the current state of every host, with the notices the outbox still holds, to the
/// context's store (nothing without one). Any thread; takes the host-state lock itself.
void save_state(MonitorContext& context);

/// Pings every uplink once at the same time (3 s each) at the start of the round that started at
/// `round_start` and sets `round_offline` by the majority rule. Before an offline period starts,
/// the uplinks that did not answer are pinged once more and only a majority failing both tries
/// makes the round offline. An offline period logs its start
/// once; its end queues one notice on every configured channel with the hosts that are still
/// down from before. Main thread, between rounds. Without uplinks every round is online.
void check_uplinks(MonitorContext& context, std::time_t round_start);

/// Runs rounds until the stop request is set; returns after the running checks have ended.
/// `settings.schedule` picks how each round hands its hosts to the workers.
void monitor_loop(MonitorContext& context, std::int32_t& heartbeat_state);

/// True when a round that started at local time `round_start` owes a heartbeat: the heartbeat
/// address is valid and set, e-mail is configured, the day of the year differs from
/// `heartbeat_state` (the day last handled), and either the hour is 0 or an earlier day has
/// been handled, so that the first round of a new local day sends even when that day has no
/// hour 0 or no round in it.
bool heartbeat_due(const AlertSettings& alerts, const std::tm& round_start,
                   std::int32_t heartbeat_state);

/// Queues the daily heartbeat (e-mail to `iamalive`, Telegram when configured) when it is due
/// for the round that started at `round_start`, then records that round's day of the year in
/// `heartbeat_state`; the delivery queue sends it and tries again like any notice. The first round
/// after the start, when it is outside hour 0, records its day without sending. Main thread only,
/// between rounds: it reads the host records without the host-state lock.
void send_heartbeat_if_due(MonitorContext& context, std::time_t round_start,
                           std::int32_t& heartbeat_state);

}  // namespace hv
