#include <algorithm>
#include <climits>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_text.h"
#include "config/syntax.h"
#include "monitor/monitor.h"
#include "monitor/reminders.h"
#include "notify/channel.h"
#include "notify/outbox.h"
#include "notify/route.h"
#include "output/sinks.h"
#include "output/timestamp.h"
#include "policy/muting.h"
#include "policy/outage_clock.h"
#include "policy/parents.h"
#include "policy/quality.h"

namespace hv {

// The windows and snoozes do not change during a round, so no lock is needed to read them.
Muting muting_of(MonitorContext& context, const HostRecord& record) {
    return muting_at(context.settings.maintenance, record.maintenance, record.host.view(),
                     context.snoozes, context.use().wall_time());
}

namespace {

using NoticeText = FixedText<512>;

// "default" in any letter case, or nothing at all, asks for the built-in notice text.
bool wants_builtin_text(std::string_view message) {
    return message.empty() || equals_ignoring_case(message, "default");
}

void format_alert_sent_status(NoticeText& text, const HostRecord& record, int pingcount) {
    text.format("Ping Timeout... %s received=0/%d (alert already sent)", record.host.c_str(),
                pingcount);
}

// Logs the notice and hands it to the delivery queue, one entry per channel that is configured
// and carries its kind. Called with the host-state lock held, in the same step that marks the
// host's alert sent or cleared, so no state written in between can show the one without the
// other.
void queue_notice(MonitorContext& context, int index, const HostRecord& record,
                  const std::string& notice, NoticeKind kind) {
    log_event("***Alert sending : %s", notice.c_str());
    if (context.outbox == nullptr)
        return;
    const std::string host(record.host.view());
    context.outbox->resolve_quiet(index, kind);
    for (PendingNotice& routed :
         route(context.alerts, kind, Audience::ordinary, notice, std::time(nullptr)))
        context.outbox->add(index, host, std::move(routed));
}

// A name that does not resolve is logged once per outage, so that DNS trouble can be told from
// a dead host without a line every check; so is a fallback skipped because the name's look-up
// from an earlier check is still running. Called with the host-state lock held.
void note_name_lookup(HostRecord& record, bool name_failed, bool lookup_pending) {
    if (name_failed && record.name_failed == 0) {
        record.name_failed = 1;
        log_event("Name lookup failed for %s", record.host.c_str());
    }
    if (lookup_pending && record.lookup_pending == 0) {
        record.lookup_pending = 1;
        log_event("Name lookup for %s still pending; TCP check skipped", record.host.c_str());
    }
}

HostCondition state_of(const HostRecord& record) {
    if (record.alert_sent != 0)
        return HostCondition::alert;
    if (record.unreachable != 0)
        return HostCondition::unreachable;
    return record.fail_count > 0 ? HostCondition::down : HostCondition::up;
}

// "Down", for a parent, means that its own most recent check failed. Host-state lock held.
bool last_check_failed(const HostRecord& record) {
    return record.history.recent_count > 0 && !record.history.recent_up(0);
}

// Whether the host has failed enough to alert: `alertcount` failures in a row, or among its
// last `alertwindow` counted checks. Host-state lock held.
bool reached_alert_count(const HostRecord& record) {
    return alert_count_reached(record.quality, record.alertcount, record.fail_count,
                               record.window_bits, record.window_count);
}

/// What the parents of a failing host say, judged before the host's record is updated.
struct ParentVerdict {
    bool judged = false;    ///< false: not asked, the host is not at its alert count
    bool all_down = false;  ///< every parent's check of this round failed
    std::string names;      ///< "parent a" or "parents a, b", for the console line
};

bool checked_in_round(MonitorContext& context, int index);

// A parent not yet checked in this round is checked now, ahead of its turn, so the order of
// the hosts in the file never changes the verdict.
ParentVerdict judge_parents(MonitorContext& context, const HostRecord& record) {
    ParentVerdict verdict;
    verdict.judged = true;
    verdict.all_down = true;
    for (int i = 0; i < record.parent_count && verdict.all_down; ++i) {
        const int parent = record.parents[static_cast<std::size_t>(i)];
        bool down = false;
        if (context.round != nullptr) {
            down = checked_in_round(context, parent);
        } else {
            std::lock_guard<std::mutex> lock(host_state_lock());
            down = last_check_failed(context.hosts.at(parent));
        }
        verdict.all_down = down;
        if (!verdict.names.empty())
            verdict.names += ", ";
        verdict.names += context.hosts.at(parent).host.view();
    }
    verdict.names = (record.parent_count > 1 ? "parents " : "parent ") + verdict.names;
    return verdict;
}

// Whether this failure is one the parents must judge: the host is at or past its alert count.
bool needs_parent_verdict(const HostRecord& record) {
    if (record.parent_count == 0)
        return false;
    std::lock_guard<std::mutex> lock(host_state_lock());
    if (record.alert_sent != 0 || record.unreachable != 0)
        return true;
    if (record.quality.alertwindow > 0) {
        std::uint64_t bits = record.window_bits;
        std::int32_t count = record.window_count;
        push_window(bits, count, true);
        return failures_in_window(bits, count, record.quality.alertwindow) >= record.alertcount;
    }
    return record.fail_count >= record.alertcount - 1;
}

// The failures a host had while its parents were down say nothing about the host: once a
// parent answers again its window holds only what comes after (`failed`: this check failed).
// Host-state lock held.
void restart_window(HostRecord& record, bool failed) {
    record.window_bits = 0;
    record.window_count = 0;
    if (failed && record.quality.alertwindow > 0)
        push_window(record.window_bits, record.window_count, true);
}

// Sets or clears `unreachable` for a failed check that reached `alertcount`, by the parents'
// verdict. A host whose parent answers again starts counting afresh: its failures now are
// its own. Host-state lock held.
void apply_parent_verdict(HostRecord& record, const ParentVerdict& parents) {
    if (!parents.judged || (!reached_alert_count(record) && record.alert_sent == 0))
        return;
    if (parents.all_down) {
        record.unreachable = 1;
    } else if (record.unreachable != 0) {
        record.unreachable = 0;
        record.fail_count = 1;
        restart_window(record, true);
    }
}

// Called under the host-state lock once the check has updated the record; `was_up` is how
// the record stood before. The alert going out does not move `state_since`: it tells since
// when the host is down.
void note_result(const MonitorContext& context, HostRecord& record, bool was_up, bool up) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Judged by the record, not the check: a failure in an offline round leaves a host up.
    if (record.state_since == 0 || was_up != (state_of(record) == HostCondition::up)) {
        record.state_since = now;
        record.steps_at_since = context.clock_steps.load();
    }
    record.last_check_time = now;
    record.history.record(up, state_of(record), now);
}

// " (maintenance)" or " (snoozed until <time>)" after the console line of a muted host.
std::string muting_note(const Muting& muting) {
    return muting.reason == MuteReason::none ? std::string() : " (" + muting_text(muting) + ")";
}

// A muted host keeps counting; the alert it would raise now is only noted, once per outage
// (at the check that reaches the count), and goes out at its first failed check after the
// muting ends. Host-state lock held.
void note_held_alert(const HostRecord& record, const Muting& muting) {
    if (record.fail_count == record.alertcount)
        log_event("Alert for %s held back: %s", record.host.c_str(), muting_text(muting).c_str());
}

// "12:00:00 <text>": a start or end of the host's connection quality verdict or flapping,
// raised, held back or withdrawn as the silence stage says. Host-state lock held.
void pass_lasting(MonitorContext& context, int index, const HostRecord& record,
                  const std::string& text, NoticeKind kind, Silenced pass, const Muting& muting) {
    switch (pass) {
        case Silenced::none:
            return;
        case Silenced::held:
            log_event("%s (held back: %s)", text.c_str(), muting_text(muting).c_str());
            return;
        case Silenced::withdrawn:
            log_event("%s (not sent: its start was held back)", text.c_str());
            return;
        case Silenced::start:
        case Silenced::end:
            break;
    }
    queue_notice(context, index, record, std::string(timestamp_now().view()) + " " + text, kind);
}

// Judges flapping with this check's result added to the host's recent results, and queues the
// notice when flapping starts or ends. Returns true while the host flaps: its alert and its
// recovery wait then. A round without the monitor's own link judges nothing. Host-state lock
// held.
bool judge_flapping(MonitorContext& context, int index, HostRecord& record, bool up,
                    const Muting& muting) {
    if (record.quality.flap_detection == 0 || context.round_offline)
        return record.history.flapping;
    const std::uint64_t bits = (record.history.recent_bits << 1) | (up ? 1u : 0u);
    const int count = std::min(record.history.recent_count + 1, HostHistory::kRecent);
    const double percent = percent_state_change(bits, count);
    bool flapping = record.history.flapping;
    const FlapChange change = step_flapping(record.quality, flapping, percent);
    record.history.flapping = flapping;
    const Silenced pass = silence_lasting(change == FlapChange::started   ? LastingChange::started
                                          : change == FlapChange::stopped ? LastingChange::ended
                                                                          : LastingChange::none,
                                          flapping, muting.muted(), record.flapping_held);
    char text[640];
    if (pass == Silenced::start || pass == Silenced::held) {
        std::snprintf(text, sizeof text,
                      "Flapping: %s changed state %d times in the last %d checks (%.0f%% state "
                      "change); alerts and recoveries wait until it settles",
                      record.host.c_str(), state_changes(bits, count), kFlapResults, percent);
    } else if (pass == Silenced::end || pass == Silenced::withdrawn) {
        std::snprintf(text, sizeof text, "Flapping ended: %s is %s (%.0f%% state change)",
                      record.host.c_str(), up ? "up" : "down", percent);
    } else {
        return flapping;
    }
    pass_lasting(context, index, record, text, NoticeKind::flapping, pass, muting);
    return flapping;
}

// A check with replies, for a host whose loss or round trip is judged: records its figures
// and raises or clears the degraded verdict. While the host's alert is out, a down verdict
// says more: nothing is raised then. Host-state lock held.
void judge_quality(MonitorContext& context, int index, HostRecord& record, const PingResult& ping,
                   bool alerted, const Muting& muting) {
    const int pingcount = context.settings.pingcount;
    if (!record.quality.judges_quality() || pingcount < 2)
        return;
    const int loss = loss_percent_of(pingcount, ping.replies);
    record.history.record_quality(loss, ping.rtt_median_us, ping.rtt_max_us, ping.rtt_jitter_us,
                                  ping.rtt_sum_seconds, ping.rtt_count);
    if (alerted)
        return;
    bool degraded = record.history.degraded;
    const QualityChange change =
        step_quality(record.quality, degraded, record.quality_run, loss, ping.rtt_median_us);
    record.history.degraded = degraded;
    const Silenced pass = silence_lasting(change == QualityChange::degraded ? LastingChange::started
                                          : change == QualityChange::normal ? LastingChange::ended
                                                                            : LastingChange::none,
                                          degraded, muting.muted(), record.degraded_held);
    if (pass == Silenced::none)
        return;
    const std::string figures = quality_figures(loss, ping.rtt_median_us, ping.rtt_max_us);
    const std::string host(record.host.view());
    if (pass == Silenced::start || pass == Silenced::held)
        pass_lasting(context, index, record, "Degraded: " + host + " " + figures,
                     NoticeKind::degraded, pass, muting);
    else
        pass_lasting(context, index, record, "Quality back to normal: " + host + " " + figures,
                     NoticeKind::quality, pass, muting);
}

void on_failure(MonitorContext& context, HostRecord& record, int index, bool name_failed,
                bool lookup_pending, const ParentVerdict& parents) {
    const int pingcount = context.settings.pingcount;
    const Muting muting = muting_of(context, record);
    std::unique_lock<std::mutex> lock(host_state_lock());
    const bool was_up = state_of(record) == HostCondition::up;
    note_name_lookup(record, name_failed, lookup_pending);
    // A host that stays down for ages keeps counting; stop at the top instead of overflowing.
    // While the monitor's own link is away a failure says nothing about the host: no count.
    if (record.fail_count < INT32_MAX && !context.round_offline)
        ++record.fail_count;
    if (record.quality.alertwindow > 0 && !context.round_offline)
        push_window(record.window_bits, record.window_count, true);
    // A failure ends a recovery being confirmed, and a run of checks towards a quality verdict.
    record.recover_run = 0;
    record.quality_run = 0;
    apply_parent_verdict(record, parents);
    const bool flapping = judge_flapping(context, index, record, false, muting);

    NoticeText failure;
    if (record.alert_sent != 0) {
        format_alert_sent_status(failure, record, pingcount);
    } else if (record.unreachable != 0) {
        failure.format("Ping Timeout... %s received=0/%d (unreachable: %s down)",
                       record.host.c_str(), pingcount, parents.names.c_str());
    } else if (record.quality.alertwindow > 0) {
        failure.format(
            "Ping Timeout... %s received=0/%d count %d/%d in last %d", record.host.c_str(),
            pingcount,
            failures_in_window(record.window_bits, record.window_count, record.quality.alertwindow),
            record.alertcount, record.quality.alertwindow);
    } else {
        failure.format("Ping Timeout... %s received=0/%d count %d/%d", record.host.c_str(),
                       pingcount, record.fail_count, record.alertcount);
    }
    if (context.round_offline)
        failure.append(" (monitor offline)");
    if (flapping)
        failure.append(" (flapping)");
    record.last_status.assign(failure.view());
    console_print("[%s] %s%s\n", record.host.c_str(), failure.c_str(), muting_note(muting).c_str());

    // A parent's alert waits for the end of the round, when it can name the hosts behind it.
    const bool held = record.child_count > 0 && context.round != nullptr;
    const bool muted = muting.muted();
    if (muted && !held && record.alert_sent == 0 && record.unreachable == 0)
        note_held_alert(record, muting);
    if (!reached_alert_count(record) || record.alert_sent != 0 || record.unreachable != 0 || held ||
        context.round_offline || muted || flapping) {
        note_result(context, record, was_up, false);
        lock.unlock();
        if (was_up)
            save_state(context);
        return;
    }

    // Marked and queued before the lock is released, so no other path can raise the same alert
    // twice and no state written meanwhile holds the mark without the notice.
    record.alert_sent = 1;
    // The alert says more than a degraded verdict: that one ends without a notice of its own.
    record.history.degraded = false;
    record.degraded_held = false;
    note_result(context, record, was_up, false);
    NoticeText notice;
    const NoticeText& detail = wants_builtin_text(record.pinglossmsg.view())
                                   ? failure
                                   : NoticeText(record.pinglossmsg.view());
    notice.format("%s %s", timestamp_now().c_str(), detail.c_str());
    queue_notice(context, index, record, std::string(notice.view()), NoticeKind::alert);
    mark_alert(record, detail.view(), std::time(nullptr));
    NoticeText status;
    format_alert_sent_status(status, record, pingcount);
    record.last_status.assign(status.view());
    lock.unlock();
    save_state(context);
}

// `ping`: what ping found when it got replies; null when only the TCP fallback answered.
void on_success(MonitorContext& context, HostRecord& record, int index, const StatusText& status,
                const PingResult* ping) {
    const Muting muting = muting_of(context, record);
    std::unique_lock<std::mutex> lock(host_state_lock());
    const bool was_up = state_of(record) == HostCondition::up;
    const bool alerted = record.alert_sent != 0;
    if (record.quality.alertwindow > 0 && !context.round_offline)
        push_window(record.window_bits, record.window_count, false);
    if (ping != nullptr)
        judge_quality(context, index, record, *ping, alerted, muting);
    const bool flapping = judge_flapping(context, index, record, true, muting);
    // An alert out stays out while the host flaps, and until `recovercount` good checks in a
    // row confirm the recovery.
    NoticeText line(status.view());
    bool recovers = alerted && !flapping;
    if (recovers && record.quality.recovercount > 1 &&
        ++record.recover_run < record.quality.recovercount) {
        recovers = false;
        line.append(" (recovering ");
        line.append(std::to_string(record.recover_run));
        line.append("/");
        line.append(std::to_string(record.quality.recovercount));
        line.append(")");
    }
    if (flapping)
        line.append(" (flapping)");
    record.last_status.assign(line.view());
    console_print("[%s] %s%s\n", record.host.c_str(), line.c_str(), muting_note(muting).c_str());
    record.fail_count = 0;
    if (record.unreachable != 0)
        restart_window(record, false);
    record.unreachable = 0;
    record.name_failed = 0;
    record.lookup_pending = 0;
    // A host that answered only over TCP keeps its last ping time.
    if (ping != nullptr && ping->rtt_us >= 0)
        record.history.last_rtt_us = ping->rtt_us;
    if (alerted && !recovers) {
        note_result(context, record, was_up, true);
        lock.unlock();
        save_state(context);
        return;
    }
    record.recover_run = 0;
    // The failures of an outage that has been alerted and recovered do not count towards the
    // next alert as well: the window starts again.
    if (alerted) {
        record.window_bits = 0;
        record.window_count = 0;
    }
    const bool was_alerted = alerted;
    const std::int64_t now = std::time(nullptr);
    // Taken before the record notes the recovery: it tells since when the host was down.
    const std::string suffix = was_alerted ? recovery_suffix(context.alerts, record, now) : "";
    record.alert_sent = 0;
    note_result(context, record, was_up, true);
    if (was_alerted) {
        NoticeText notice;
        if (wants_builtin_text(record.pingbackmsg.view()))
            notice.format("Back to normal.%s %s", timestamp_now().c_str(), status.c_str());
        else
            notice.format("%s %s", timestamp_now().c_str(), record.pingbackmsg.c_str());
        const std::string text = std::string(notice.view()) + suffix;
        queue_notice(context, index, record, text, NoticeKind::recovery);
        if (record.escalated != 0)
            queue_escalated(context, index, record, text, NoticeKind::recovery);
        clear_alert_marks(record);
    }
    lock.unlock();
    if (was_alerted || !was_up)
        save_state(context);
}

}  // namespace

std::mutex& host_state_lock() {
    static std::mutex lock;
    return lock;
}

namespace {

// The round's echo result of host `index`, when the round probed every host together.
bool take_round_echo(const MonitorContext& context, int index, PingResult& ping,
                     StatusText& status) {
    if (context.round == nullptr || static_cast<std::size_t>(index) >= context.round->echoes.size())
        return false;
    ping = context.round->echoes[static_cast<std::size_t>(index)];
    status = context.round->echo_status[static_cast<std::size_t>(index)];
    return true;
}

// Probes host `index` and records the outcome; true when it failed. `interrupted`: the stop
// request cut the ping short, so the check says nothing and changed nothing.
bool run_check(MonitorContext& context, int index, bool& interrupted) {
    HostRecord& record = context.hosts.at(index);
    // Probes run without the lock: they take seconds, and other hosts must go on meanwhile.
    MonitorServices& services = context.use();
    StatusText status;
    PingResult answered;
    bool ping_answered = false;
    bool up = false;
    bool name_failed = false;
    bool lookup_pending = false;
    // A host text that could be taken for an option or hold shell characters is never handed
    // to a program or the resolver: it simply counts as down.
    if (is_usable_host(record.host.view())) {
        PingResult ping;
        if (!take_round_echo(context, index, ping, status))
            ping = services.probe(context.settings.probe, record.host.c_str(), record.timeoutsec,
                                  context.settings.pingcount, status);
        if (ping.interrupted) {
            interrupted = true;
            return false;
        }
        up = ping.replies > 0;
        ping_answered = up;
        answered = ping;
        name_failed = ping.name_failed;
        // When ping could not resolve the name, the fallback's own look-up would only wait
        // for the same answer again.
        if (!up && !name_failed && record.tcpfallback != 0) {
            FallbackResult tcp =
                services.tcp_fallback(record.host.c_str(), record.timeoutsec, status);
            up = tcp.reachable;
            name_failed = tcp.name_failed;
            lookup_pending = tcp.lookup_pending;
        }
    }

    if (up) {
        on_success(context, record, index, status, ping_answered ? &answered : nullptr);
        return false;
    }
    const ParentVerdict parents =
        needs_parent_verdict(record) ? judge_parents(context, record) : ParentVerdict{};
    on_failure(context, record, index, name_failed, lookup_pending, parents);
    return true;
}

// Checks host `index` in the running round unless that has been done; true when the round's
// check of it failed. A check of the host already running elsewhere is waited for.
bool checked_in_round(MonitorContext& context, int index) {
    RoundState& round = *context.round;
    HostRecord& record = context.hosts.at(index);
    std::unique_lock<std::mutex> lock(round.mutex);
    std::int64_t& started = round.started[static_cast<std::size_t>(index)];
    if (started != round.serial) {
        started = round.serial;
        lock.unlock();
        bool interrupted = false;
        const bool failed = run_check(context, index, interrupted);
        lock.lock();
        record.checked_round = round.serial;
        lock.unlock();
        round.ended.notify_all();
        if (!interrupted)
            return failed;
    } else {
        round.ended.wait(lock, [&] { return record.checked_round == round.serial; });
        lock.unlock();
    }
    std::lock_guard<std::mutex> state(host_state_lock());
    return last_check_failed(record);
}

}  // namespace

void break_through_quiet_hours(MonitorContext& context, std::int64_t now) {
    const std::int64_t minutes = context.alerts.quiet_override_minutes;
    if (minutes <= 0 || context.outbox == nullptr)
        return;
    const int host_count = context.settings.host_count < 0           ? 0
                           : context.settings.host_count > kMaxHosts ? kMaxHosts
                                                                     : context.settings.host_count;
    std::vector<std::string> broken;
    {
        std::lock_guard<std::mutex> lock(host_state_lock());
        for (int index = 1; index <= host_count; ++index) {
            const HostRecord& record = context.hosts.at(index);
            if (record.alert_sent == 0 || record.state_since == 0 ||
                outage_seconds(record.state_since, record.steps_at_since, now,
                               context.clock_steps.load()) < minutes * 60)
                continue;
            if (context.outbox->break_quiet(index) > 0)
                broken.emplace_back(record.host.view());
        }
    }
    for (const std::string& host : broken)
        log_event("%s has been down for %lld min: its alert breaks through the quiet hours",
                  host.c_str(), static_cast<long long>(minutes));
}

void raise_parent_alerts(MonitorContext& context) {
    // A round without the monitor's own link raises no alert, a parent's neither.
    if (context.round == nullptr || context.round_offline)
        return;
    const int host_count = context.settings.host_count < 0           ? 0
                           : context.settings.host_count > kMaxHosts ? kMaxHosts
                                                                     : context.settings.host_count;
    const int pingcount = context.settings.pingcount;
    bool raised = false;
    {
        std::lock_guard<std::mutex> lock(host_state_lock());
        for (int index = 1; index <= host_count; ++index) {
            HostRecord& record = context.hosts.at(index);
            if (record.child_count == 0 || record.alert_sent != 0 || record.unreachable != 0 ||
                !reached_alert_count(record) || record.history.flapping ||
                record.checked_round != context.round->serial || !last_check_failed(record))
                continue;
            const Muting muting = muting_of(context, record);
            if (muting.reason != MuteReason::none) {
                note_held_alert(record, muting);
                continue;
            }
            // The check left its failure text with the count in `last_status`.
            std::string detail(wants_builtin_text(record.pinglossmsg.view())
                                   ? record.last_status.view()
                                   : record.pinglossmsg.view());
            std::vector<std::string> names;
            for (int behind : unreachable_behind(context.hosts, host_count, index))
                names.emplace_back(context.hosts.at(behind).host.view());
            const std::string sentence = behind_sentence(names);
            if (!sentence.empty())
                detail += (detail.empty() || detail.back() != '.' ? ". " : " ") + sentence;
            const std::string notice = std::string(timestamp_now().view()) + " " + detail;
            record.alert_sent = 1;
            record.history.state = HostCondition::alert;
            record.history.degraded = false;
            record.degraded_held = false;
            queue_notice(context, index, record, notice, NoticeKind::alert);
            mark_alert(record, detail, std::time(nullptr));
            NoticeText status;
            format_alert_sent_status(status, record, pingcount);
            record.last_status.assign(status.view());
            raised = true;
        }
    }
    if (raised)
        save_state(context);
}

int check_host(MonitorContext& context, WorkerSlot* slot) {
    if (slot == nullptr)
        return 0;
    if (slot->index < 1 || slot->index > kMaxHosts)
        return 0;
    slot->failed = 0;
    bool failed = false;
    if (context.round != nullptr) {
        failed = checked_in_round(context, slot->index);
    } else {
        bool interrupted = false;
        failed = run_check(context, slot->index, interrupted);
    }
    slot->failed = failed ? 1 : 0;
    return 0;
}

}  // namespace hv
