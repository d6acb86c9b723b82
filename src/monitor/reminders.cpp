#include "monitor/reminders.h"

#include <mutex>

#include "notify/outbox.h"
#include "notify/route.h"
#include "output/sinks.h"
#include "output/timestamp.h"
#include "policy/outage_clock.h"

namespace hv {
namespace {

// Queued for now on the wall clock, whatever time the rules were asked about: the delivery
// queue holds a notice queued for later until then.
void queue_routed(MonitorContext& context, int index, const HostRecord& record,
                  const std::string& text, NoticeKind kind, Audience audience) {
    if (context.outbox == nullptr)
        return;
    const std::string host(record.host.view());
    for (PendingNotice& routed :
         route(context.alerts, kind, audience, text, static_cast<std::int64_t>(std::time(nullptr))))
        context.outbox->add(index, host, std::move(routed));
}

// The normal channels, as an alert goes out. Host-state lock held.
void queue_reminder(MonitorContext& context, int index, const HostRecord& record,
                    const std::string& text) {
    log_event("***Reminder sending : %s", text.c_str());
    queue_routed(context, index, record, text, NoticeKind::reminder, Audience::ordinary);
}

std::int64_t down_since(const HostRecord& record) {
    return record.state_since > 0 ? record.state_since : record.alert_time;
}

// Reminders and the escalation of one host whose alert is outstanding; true when anything
// went out. Neither runs while the monitor's own link is away: what it would say is not known.
// A muted host gets neither: what falls due meanwhile is not counted, and once the
// muting ends one reminder (and the escalation, if due) goes out at the next round end, as
// after a restart, and the one after keeps to the alert's schedule. Host-state lock held.
bool remind_host(MonitorContext& context, int index, HostRecord& record, std::int64_t now) {
    const ReminderPlan plan = reminder_plan(context.alerts, record);
    if (plan.remind_every == 0 && plan.escalate_after == 0)
        return false;
    // An alert from a state file that did not keep its time: the schedule starts now.
    if (record.alert_time == 0) {
        record.alert_time = now;
        return false;
    }
    if (context.offline_since.load() != 0 || muting_of(context, record).muted())
        return false;
    OutageMarks marks;
    marks.alert_time = record.alert_time;
    marks.down_since = record.state_since;
    marks.reminders = record.reminders;
    marks.last_reminder = record.last_reminder;
    marks.escalated = record.escalated != 0;
    marks.stepped = record.state_since > 0 ? context.clock_steps.load() - record.steps_at_since : 0;
    const ReminderStep step = reminder_step(plan, marks, now);
    if (!step.remind && !step.escalate)
        return false;

    const std::string detail = record.alert_text.empty()
                                   ? std::string(record.host.view()) + " is down"
                                   : std::string(record.alert_text.view());
    const std::string now_stamp(format_timestamp(static_cast<std::time_t>(now)).view());
    const std::string since_stamp(
        format_timestamp(static_cast<std::time_t>(down_since(record))).view());
    const std::int64_t down = outage_seconds(down_since(record), 0, now, marks.stepped);
    if (step.remind) {
        const std::string text =
            reminder_text(now_stamp, since_stamp, down, detail, step.number, false);
        queue_reminder(context, index, record, text);
        // An outage escalated before hears every reminder; a newly escalated one hears it as
        // the escalation below.
        if (step.escalated && !step.escalate)
            queue_escalated(context, index, record, text, NoticeKind::reminder);
        record.reminders = step.number;
        record.last_reminder = now;
    }
    if (step.escalate) {
        const std::string text = reminder_text(now_stamp, since_stamp, down, detail,
                                               step.remind ? step.number : 0, true);
        log_event("***Escalation sending : %s", text.c_str());
        queue_escalated(context, index, record, text, NoticeKind::reminder);
        record.escalated = 1;
    }
    return true;
}

}  // namespace

ReminderPlan reminder_plan(const AlertSettings& alerts, const HostRecord& record) {
    ReminderPlan plan;
    const std::int32_t minutes =
        record.remind_minutes >= 0 ? record.remind_minutes : alerts.remind_minutes;
    plan.remind_every = static_cast<std::int64_t>(minutes) * 60;
    if (!alerts.escalate_to.empty() || !alerts.escalate_chat_id.empty())
        plan.escalate_after = static_cast<std::int64_t>(alerts.escalate_minutes) * 60;
    return plan;
}

void mark_alert(HostRecord& record, std::string_view detail, std::int64_t now) {
    clear_alert_marks(record);
    record.alert_time = now;
    record.alert_text.assign(detail);
}

void clear_alert_marks(HostRecord& record) {
    record.alert_time = 0;
    record.alert_text.clear();
    record.reminders = 0;
    record.last_reminder = 0;
    record.escalated = 0;
}

std::string recovery_suffix(const AlertSettings& alerts, const HostRecord& record,
                            std::int64_t now) {
    if (reminder_plan(alerts, record).remind_every == 0 && record.escalated == 0)
        return {};
    return outage_suffix(now - down_since(record));
}

void queue_escalated(MonitorContext& context, int index, const HostRecord& record,
                     const std::string& text, NoticeKind kind) {
    queue_routed(context, index, record, text, kind, Audience::escalation);
}

void send_due_reminders(MonitorContext& context, std::int64_t now) {
    const int host_count = context.settings.host_count < 0           ? 0
                           : context.settings.host_count > kMaxHosts ? kMaxHosts
                                                                     : context.settings.host_count;
    bool sent = false;
    {
        std::lock_guard<std::mutex> lock(host_state_lock());
        for (int index = 1; index <= host_count; ++index) {
            HostRecord& record = context.hosts.at(index);
            if (record.alert_sent != 0 && remind_host(context, index, record, now))
                sent = true;
        }
    }
    if (sent)
        save_state(context);
}

}  // namespace hv
