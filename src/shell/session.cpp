#include "shell/session.h"

#include <string>

#include "monitor/monitor.h"
#include "notify/channel.h"
#include "notify/outbox.h"
#include "output/sinks.h"
#include "policy/grouping.h"
#include "shell/reload.h"
#include "shell/report_files.h"
#include "state/host_state.h"
#include "state/store.h"
#include "trace/path_tracer.h"

namespace hv {
namespace {

// Queues one restored notice, or drops it with a line when its channel is no longer
// configured.
void requeue(MonitorContext& context, Outbox& outbox, int index, const std::string& host,
             PendingNotice notice) {
    if (!channel_ready(context.alerts, notice.channel)) {
        log_dropped_notice(notice, host, "the channel is not configured");
        return;
    }
    outbox.add(index, host, std::move(notice), true);
}

// Restores the hosts from the state file and queues their undelivered notices. A notice that
// cannot be sent any more (its channel or its host is gone) is dropped with a line naming it.
void restore(MonitorContext& context, Outbox& outbox) {
    state::Snapshot saved;
    std::string reason;
    switch (state::load_state(state::kStateFile, saved, reason)) {
        case state::LoadResult::loaded:
            break;
        case state::LoadResult::missing:
            return;
        case state::LoadResult::ignored:
            log_event("State file %s ignored (%s); starting fresh", state::kStateFile,
                      reason.c_str());
            return;
        case state::LoadResult::directory:
            log_event("%s is a directory; state will not be kept", state::kStateFile);
            return;
    }
    for (const std::string& line : saved.resets)
        log_event("State file %s: %s", state::kStateFile, line.c_str());
    const int host_count = context.settings.host_count;
    // An outage that outlasted the restart still ends with its one notice.
    context.offline_since = saved.offline_since;
    std::vector<state::HostState> removed;
    auto pending = state::restore_hosts(context.hosts, host_count, std::move(saved), &removed);
    for (const state::HostState& host : removed) {
        for (const PendingNotice& notice : host.pending)
            log_dropped_notice(notice, host.host, "the host is no longer configured");
    }
    for (PendingNotice& notice : pending[0])
        requeue(context, outbox, 0, std::string(), std::move(notice));
    for (int i = 1; i <= host_count; ++i) {
        const std::string host(context.hosts.at(i).host.view());
        for (PendingNotice& notice : pending[static_cast<std::size_t>(i)])
            requeue(context, outbox, i, host, std::move(notice));
    }
}

// The path trace of alerts (alert file key `trace`): each alert starts one trace when it is
// queued, shared by its copies for every channel, and its first send takes the trace's line.
// The setting is read when each notice comes, so a reload turns it on or off for what follows.
OutboxHooks trace_hooks(OutboxHooks hooks, ReloadableSender& sender, trace::PathTracer& tracer) {
    auto wanted = [&sender](const PendingNotice& notice) {
        return notice.kind == NoticeKind::alert && notice.attempts == 0 && notice.path.empty() &&
               sender.current()->trace != 0;
    };
    // The copies of one alert share its host and its text, time stamp included.
    auto key = [](const std::string& host, const PendingNotice& notice) {
        return host + '\n' + notice.text;
    };
    hooks.queued = [wanted, key, &tracer](const std::string& host, const PendingNotice& notice) {
        if (wanted(notice))
            tracer.start(key(host, notice), host);
    };
    hooks.path = [wanted, key, &tracer](const std::string& host, const PendingNotice& notice) {
        return wanted(notice) ? tracer.line(key(host, notice), host) : std::string();
    };
    return hooks;
}

}  // namespace

void run_session(MonitorSettings& settings, HostTable& hosts, AlertSettings& alerts,
                 std::int32_t& heartbeat_state) {
    log_event("hostvigil 1.0 started: %d hosts", settings.host_count);
    state::StateStore store(state::kStateFile);
    RunStats stats;
    // The alert settings can be replaced under the senders by a reload.
    ReloadableSender sender(alerts);
    ReportFiles report_files(stats);
    MonitorContext context{settings, hosts, alerts, nullptr, &stats, &report_files};
    // Declared before the outbox, so that it outlives the sender threads that wait for it.
    trace::PathTracer tracer;
    Outbox outbox(
        sender, alerts.retry_minutes,
        trace_hooks(OutboxHooks{[&context] { save_state(context); }, nullptr, &stats.sends}, sender,
                    tracer));
    outbox.set_grouping(settings.group_seconds, policy::combine_notices);
    apply_quiet_hours(outbox, alerts);
    context.outbox = &outbox;
    context.store = &store;
    context.reload = [&context, &outbox, &sender] {
        return reload_configuration(context, outbox, sender);
    };

    restore(context, outbox);
    save_state(context);
    outbox.start();

    monitor_loop(context, heartbeat_state);

    log_event("hostvigil stopping: finishing the sends in flight and queued");
    outbox.stop_after_draining(kStopSendWindowSeconds);
    save_state(context);
    store.flush();
    log_event("hostvigil stopped");
}

}  // namespace hv
