// When a host that stays down is reminded of, when its outage is escalated to further
// recipients, and what those notices say. Pure rules: every time is handed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

/// How often an outstanding alert is repeated and when it is escalated, in seconds; 0: never.
struct ReminderPlan {
    std::int64_t remind_every = 0;
    std::int64_t escalate_after = 0;
};

/// What is known of one outstanding alert (times in seconds since the epoch).
struct OutageMarks {
    std::int64_t alert_time = 0;     ///< when the alert was queued
    std::int64_t down_since = 0;     ///< when the host went down; 0: unknown, the alert time
    std::int32_t reminders = 0;      ///< reminders sent so far
    std::int64_t last_reminder = 0;  ///< when the last one was sent; 0: none
    bool escalated = false;          ///< the escalation notice has gone out
    /// How far the wall clock was stepped since the host went down (seconds, forward
    /// positive): left out of the outage's length, so a step never escalates at once.
    std::int64_t stepped = 0;
};

/// What is owed at one moment.
struct ReminderStep {
    bool remind = false;      ///< a reminder is due on the normal channels
    std::int32_t number = 0;  ///< its number (1 for the first); 0 when none is due
    bool escalate = false;    ///< the escalation notice is due now (the first escalated notice)
    bool escalated = false;   ///< the outage is escalated at `now`, newly or before
};

/// Reminders fall at alert + k * remind_every (k = 1, 2, ...). One is due at `now` when a slot
/// has begun since the slot of the last reminder sent, so a reminder missed while the program
/// was stopped goes out once, late, and the next one keeps to the schedule. Reminders are
/// numbered in the order sent. The outage is escalated once it has lasted `escalate_after`
/// since the host went down, not counting the wall clock's steps.
ReminderStep reminder_step(const ReminderPlan& plan, const OutageMarks& marks, std::int64_t now);

/// "45 min", "2 h 10 min", "2 h", "3 d 4 h", "3 d", "less than 1 min"; minutes are whole
/// minutes passed, and past a day the minutes are left out.
std::string format_duration(std::int64_t seconds);

/// "<now> Still down since <since> (<duration>): <detail> [reminder <n>]", with "Escalation: "
/// after the time stamp for `escalation`, and without the bracket for `number` 0.
std::string reminder_text(std::string_view now_stamp, std::string_view since_stamp,
                          std::int64_t down_seconds, std::string_view detail, std::int32_t number,
                          bool escalation);

/// " (down <duration>)": what a recovery notice gets appended when the host had reminders or
/// an escalation.
std::string outage_suffix(std::int64_t down_seconds);

}  // namespace hv
