/*
 * Decides, at one moment, whether an outstanding alert owes a reminder or an escalation, and
 * writes the reminder text and the suffix added to a recovery. reminder_step compares the slot of
 * `now` with the slot of the last reminder, and measures the outage with outage_seconds.
 * format_duration serves both reminder_text and outage_suffix.
 */
#include "policy/reminders.h"

#include "policy/outage_clock.h"

namespace hv {
namespace {

// The reminder slot `t` falls in: 0 before the first reminder is due.
std::int64_t slot_at(std::int64_t alert_time, std::int64_t every, std::int64_t t) {
    // Integer division rounds down: with alert 1000 and every 600, t 1599 is slot 0 and 1600 is
    // slot 1. A t at or before the alert, as when the clock was set back, is slot 0 and never
    // negative. `every` must be above 0, and the caller checks it.
    return t <= alert_time ? 0 : (t - alert_time) / every;
}

}  // namespace

ReminderStep reminder_step(const ReminderPlan& plan, const OutageMarks& marks, std::int64_t now) {
    ReminderStep step;
    if (plan.remind_every > 0) {
        // last_reminder 0 means none was sent, so slot 0 counts as done. Only slot numbers are
        // compared, so several missed slots still owe one reminder, numbered from the count sent
        // rather than from the slot.
        const std::int64_t done =
            marks.last_reminder > 0
                ? slot_at(marks.alert_time, plan.remind_every, marks.last_reminder)
                : 0;
        if (slot_at(marks.alert_time, plan.remind_every, now) > done) {
            step.remind = true;
            step.number = marks.reminders + 1;
        }
    }
    if (plan.escalate_after > 0) {
        // An unknown down_since falls back to the alert time. Once marks.escalated is set,
        // `escalated` stays true, and `escalate` is true only on the call that first crosses the
        // limit.
        const std::int64_t since = marks.down_since > 0 ? marks.down_since : marks.alert_time;
        step.escalated =
            marks.escalated || outage_seconds(since, 0, now, marks.stepped) >= plan.escalate_after;
        step.escalate = step.escalated && !marks.escalated;
    }
    return step;
}

std::string format_duration(std::int64_t seconds) {
    // Negative input, as from a clock set back, counts as 0 minutes.
    const std::int64_t minutes = seconds < 0 ? 0 : seconds / 60;
    if (minutes == 0)
        return "less than 1 min";
    const std::int64_t days = minutes / 1440;
    const std::int64_t hours = minutes % 1440 / 60;
    const std::int64_t rest = minutes % 60;
    std::string out;
    auto part = [&out](std::int64_t value, const char* unit) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(value) + ' ' + unit;
    };
    // Past a day the minutes are dropped: 3 d 4 h 59 min gives "3 d 4 h".
    if (days > 0) {
        part(days, "d");
        if (hours > 0)
            part(hours, "h");
        return out;
    }
    if (hours > 0)
        part(hours, "h");
    if (rest > 0)
        part(rest, "min");
    return out;
}

std::string reminder_text(std::string_view now_stamp, std::string_view since_stamp,
                          std::int64_t down_seconds, std::string_view detail, std::int32_t number,
                          bool escalation) {
    std::string text(now_stamp);
    text += escalation ? " Escalation: Still down since " : " Still down since ";
    text += since_stamp;
    text += " (" + format_duration(down_seconds) + "): ";
    text += detail;
    if (number > 0)
        text += " [reminder " + std::to_string(number) + "]";
    return text;
}

std::string outage_suffix(std::int64_t down_seconds) {
    return " (down " + format_duration(down_seconds) + ")";
}

}  // namespace hv
