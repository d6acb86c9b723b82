// Between the host checks and the reminder rules: what an alert leaves in the host record for
// its reminders, and the notices to the escalation recipients.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/monitor.h"
#include "policy/muting.h"
#include "policy/reminders.h"

namespace hv {

/// Whether `record` may be told about now: not inside a maintenance window, not snoozed, both
/// judged at the services' wall time. An alert is held while it is muted, and so are the
/// reminders and the escalation of an alert that went out before.
Muting muting_of(MonitorContext& context, const HostRecord& record);

/// The reminder period and escalation delay that apply to `record`: its own remind_minutes or
/// else the alert file's; escalation only with somewhere to escalate to.
ReminderPlan reminder_plan(const AlertSettings& alerts, const HostRecord& record);

/// Notes the alert just queued for `record` at `now`; `detail` is its text without the time
/// stamp. Host-state lock held.
void mark_alert(HostRecord& record, std::string_view detail, std::int64_t now);

/// What a recovery notice of `record` gets appended at `now`: " (down <duration>)" when the host
/// has reminders or was escalated, else nothing. Call before the record notes the recovery.
/// Host-state lock held.
std::string recovery_suffix(const AlertSettings& alerts, const HostRecord& record,
                            std::int64_t now);

/// Queues `text` for the escalation recipients of an escalated host: an e-mail to escalate_to,
/// a Telegram message to escalate_chat_id, each when set and its channel configured. Host-state
/// lock held.
void queue_escalated(MonitorContext& context, int index, const HostRecord& record,
                     const std::string& text, NoticeKind kind);

/// Forgets the marks of an alert that has ended. Host-state lock held.
void clear_alert_marks(HostRecord& record);

}  // namespace hv
