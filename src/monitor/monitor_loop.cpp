#include <array>
#include <chrono>
#include <ctime>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "monitor/monitor.h"
#include "monitor/window_schedule.h"
#include "output/sinks.h"
#include "platform/reload.h"
#include "platform/stop.h"
#include "policy/outage_clock.h"
#include "state/snoozes.h"

namespace hv {
namespace {

int clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

// Checks hosts first .. first+workers-1 (not beyond host_count) at the same time: every thread
// of the batch is started before the first join. Returns true when any of them failed.
bool run_batch(MonitorContext& context, SlotTable& slots, int first, int last) {
    MonitorServices& services = context.use();
    std::array<std::thread, kMaxWorkers> workers;
    std::size_t started = 0;
    bool any_failed = false;

    for (int j = first; j <= last; ++j) {
        WorkerSlot& slot = slots[static_cast<std::size_t>(j)];
        slot.index = j;
        slot.failed = 0;
        try {
            workers[started] = services.start_worker(context, &slot, nullptr);
            ++started;
        } catch (const std::system_error&) {
            log_event("Unable to create worker thread for host #%d; running check inline", j);
            check_host(context, &slot);
        } catch (const std::bad_alloc&) {
            log_event("Unable to create worker thread for host #%d; running check inline", j);
            check_host(context, &slot);
        }
    }
    for (std::size_t i = 0; i < started; ++i)
        workers[i].join();

    for (int j = first; j <= last; ++j)
        any_failed = any_failed || slots[static_cast<std::size_t>(j)].failed != 0;
    return any_failed;
}

// With `probe : "icmp"` every host's echo requests go out together from this thread before the
// checks start: the workers then only judge, and run what still takes time per host (TCP
// fallbacks, traces).
void probe_echoes(MonitorContext& context, RoundState& round) {
    round.echoes.clear();
    round.echo_status.clear();
    const int host_count = clamp(context.settings.host_count, 0, kMaxHosts);
    if (context.settings.probe != ProbeKind::icmp || host_count == 0)
        return;
    std::vector<EchoTarget> targets(static_cast<std::size_t>(host_count) + 1);
    for (int i = 1; i <= host_count; ++i) {
        const HostRecord& record = context.hosts.at(i);
        targets[static_cast<std::size_t>(i)] = EchoTarget{record.host.c_str(), record.timeoutsec};
    }
    std::vector<PingResult> results(targets.size());
    std::vector<StatusText> statuses(targets.size());
    // Slot 0 has no host: its target is skipped as unusable.
    if (context.use().echo_round(targets, context.settings.pingcount, results, statuses)) {
        round.echoes = std::move(results);
        round.echo_status = std::move(statuses);
    }
}

// One round of checks in host order. Returns false when a stop request cut the round short
// (between batches, never inside one; in the window schedule between two check starts).
bool run_checks(MonitorContext& context, SlotTable& slots, bool& any_failed) {
    const int host_count = clamp(context.settings.host_count, 0, kMaxHosts);
    const int workers = clamp(context.settings.workers, 1, kMaxWorkers);
    if (context.settings.schedule == RoundSchedule::window)
        return run_window_round(context, slots, host_count, workers, any_failed);
    for (int first = 1; first <= host_count; first += workers) {
        if (platform::stop_requested())
            return false;
        const int last = first + workers - 1 < host_count ? first + workers - 1 : host_count;
        if (run_batch(context, slots, first, last))
            any_failed = true;
    }
    return true;
}

// Applies a requested reload when the session handles them. True when new settings took
// effect.
bool reload_if_requested(MonitorContext& context) {
    return context.reload && platform::take_reload_request() && context.reload();
}

int next_wait(const MonitorSettings& settings, bool any_failed) {
    return any_failed ? settings.fast_retry_interval : settings.interval;
}

// Returns false when a stop request ended the wait early. A reload during the wait takes
// effect at once; a shorter interval from it shortens what is left of the wait.
bool wait_seconds(MonitorContext& context, int seconds, bool any_failed) {
    for (int i = 0; i < seconds; ++i) {
        if (platform::stop_requested())
            return false;
        if (reload_if_requested(context)) {
            const int wait = next_wait(context.settings, any_failed);
            if (seconds - i > wait)
                seconds = i + wait;
        }
        context.use().sleep_one_second();
    }
    return true;
}

void finish_round(MonitorContext& context, std::time_t round_start,
                  std::chrono::steady_clock::duration took) {
    if (context.stats != nullptr) {
        context.stats->last_round = static_cast<std::int64_t>(round_start);
        context.stats->round_duration_us =
            std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    }
    if (context.observer != nullptr)
        context.observer->round_finished(context);
}

// Reads the snoozes file before a round: -snooze and -unsnooze write it from another process.
// A file that cannot be used mutes nothing, and is logged once until it can be used again.
void read_snoozes(MonitorContext& context, bool& unusable_logged) {
    std::string reason;
    const state::SnoozeLoad load =
        state::load_snoozes(kSnoozeFile, context.use().wall_time(), context.snoozes, reason);
    if (load != state::SnoozeLoad::unusable) {
        unusable_logged = false;
    } else if (!unusable_logged) {
        unusable_logged = true;
        log_event("Snooze file %s cannot be used: %s; nothing is snoozed", kSnoozeFile,
                  reason.c_str());
    }
}

// Reads both clocks at a round's start: a step of the wall clock is noted once and left out of
// the outages measured from then on.
void note_clock_step(MonitorContext& context, ClockSteps& steps, std::time_t wall,
                     std::chrono::steady_clock::time_point monotonic) {
    const std::int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(monotonic.time_since_epoch()).count();
    const std::int64_t step = steps.observe(static_cast<std::int64_t>(wall), ms);
    if (step == 0)
        return;
    context.clock_steps += step;
    log_event("The wall clock was set %s by %lld s; outages are measured without the step",
              step > 0 ? "forward" : "back", static_cast<long long>(step > 0 ? step : -step));
}

}  // namespace

void monitor_loop(MonitorContext& context, std::int32_t& heartbeat_state) {
    SlotTable slots{};
    RoundState round;
    RoundState* const outer = context.round;
    context.round = &round;
    struct Restore {
        MonitorContext& context;
        RoundState* outer;
        ~Restore() { context.round = outer; }
    } restore{context, outer};
    for (HostRecord& record : context.hosts.records)
        record.checked_round = 0;
    bool snoozes_unusable_logged = false;
    ClockSteps clock_steps;
    while (!platform::stop_requested()) {
        read_snoozes(context, snoozes_unusable_logged);
        const std::time_t round_start = std::time(nullptr);
        const auto started = std::chrono::steady_clock::now();
        note_clock_step(context, clock_steps, round_start, started);
        reload_if_requested(context);
        bool any_failed = false;
        ++round.serial;
        check_uplinks(context, round_start);
        probe_echoes(context, round);
        const bool complete = run_checks(context, slots, any_failed);
        raise_parent_alerts(context);
        break_through_quiet_hours(context, std::time(nullptr));
        if (!complete)
            return;
        send_due_reminders(context, static_cast<std::int64_t>(std::time(nullptr)));
        finish_round(context, round_start, std::chrono::steady_clock::now() - started);
        save_state(context);
        send_heartbeat_if_due(context, round_start, heartbeat_state);

        const int wait = next_wait(context.settings, any_failed);
        console_print("\nWait %d seconds for next time check ...\n", wait);
        if (!wait_seconds(context, wait, any_failed))
            return;
    }
}

}  // namespace hv
