#include "monitor/reminders.h"

#include <mutex>

#include "notify/outbox.h"
#include "output/sinks.h"
#include "output/timestamp.h"
#include "policy/outage_clock.h"

namespace hv {
namespace {

void queue_one(MonitorContext& context, int index, const HostRecord& record,
               PendingNotice pending) {
    context.outbox->add(index, std::string(record.host.view()), std::move(pending));
}

// Queued for now on the wall clock, whatever time the rules were asked about: the delivery
// queue holds a notice queued for later until then.
PendingNotice make_notice(Channel channel, NoticeKind kind, const std::string& text) {
    return new_notice(channel, kind, text, static_cast<std::int64_t>(std::time(nullptr)));
}

// The normal channels, as an alert goes out. Host-state lock held.
void queue_reminder(MonitorContext& context, int index, const HostRecord& record,
                    const std::string& text) {
    log_event("***Reminder sending : %s", text.c_str());
    if (context.outbox == nullptr)
        return;
    for (Channel channel : kAllChannels) {
        if (channel_carries(channel, NoticeKind::reminder) &&
            channel_ready(context.alerts, channel))
            queue_one(context, index, record, make_notice(channel, NoticeKind::reminder, text));
    }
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
    if (context.outbox == nullptr)
        return;
    if (!context.alerts.escalate_to.empty() && channel_ready(context.alerts, Channel::email)) {
        PendingNotice pending = make_notice(Channel::email, kind, text);
        pending.recipients = std::string(context.alerts.escalate_to.view());
        queue_one(context, index, record, std::move(pending));
    }
    if (!context.alerts.escalate_chat_id.empty() &&
        channel_ready(context.alerts, Channel::telegram)) {
        PendingNotice pending = make_notice(Channel::telegram, kind, text);
        pending.chat_id = std::string(context.alerts.escalate_chat_id.view());
        queue_one(context, index, record, std::move(pending));
    }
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
