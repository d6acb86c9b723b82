/*
 * Tests reminder_step's schedule and escalation, with every time given relative to the fixed alert
 * time kAlert, and the exact texts of format_duration, reminder_text and outage_suffix.
 */
#include "policy/reminders.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

constexpr std::int64_t kAlert = 1'000'000;

TEST(ReminderStep, KeepsToTheScheduleFromTheAlertAndSendsAMissedOneOnce) {
    struct Case {
        const char* name;
        std::int64_t every;
        std::int32_t reminders;
        std::int64_t last;  // seconds after the alert; -1: none
        std::int64_t now;   // seconds after the alert
        bool remind;
        std::int32_t number;
    };
    // Traces: in "sent late, next on schedule", the last reminder at +1000 is slot 1 and now at
    // +1200 is slot 2, so reminder 2 is due, while at +1199, still slot 1, nothing is. In "stopped
    // over three slots", the last at +1200 is slot 2 and now at +3100 is slot 5, yet only reminder
    // 3 is owed; at +3599 both are slot 5, so nothing is due.
    const Case cases[] = {
        {"off", 0, 0, -1, 100000, false, 0},
        {"before the first", 600, 0, -1, 599, false, 0},
        {"the first on time", 600, 0, -1, 600, true, 1},
        {"the first late", 600, 0, -1, 1000, true, 1},
        {"just sent", 600, 1, 600, 601, false, 0},
        {"sent late, next slot not begun", 600, 1, 1000, 1199, false, 0},
        {"sent late, next on schedule", 600, 1, 1000, 1200, true, 2},
        {"stopped over three slots: one", 600, 2, 1200, 3100, true, 3},
        {"after the catch-up", 600, 3, 3100, 3599, false, 0},
        {"clock set back before the alert", 600, 0, -1, -50, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutageMarks marks;
        marks.alert_time = kAlert;
        marks.reminders = c.reminders;
        // A `last` of -1 maps to 0, the mark for no reminder sent.
        marks.last_reminder = c.last < 0 ? 0 : kAlert + c.last;
        // escalate_after is 0, so escalation is never evaluated and stays false.
        const ReminderStep step = reminder_step({c.every, 0}, marks, kAlert + c.now);
        EXPECT_EQ(step.remind, c.remind);
        EXPECT_EQ(step.number, c.number);
        EXPECT_FALSE(step.escalated);
    }
}

TEST(ReminderStep, EscalatesOnceTheHostHasBeenDownLongEnough) {
    struct Case {
        const char* name;
        std::int64_t down_since;  // seconds after the alert; 0: unknown
        bool escalated_before;
        std::int64_t now;
        bool escalate;
        bool escalated;
    };
    // With escalate_after 1800 and the host down 120 s before the alert, the cases expect
    // escalation at alert + 1680, 1800 s after going down. With the start unknown, escalation
    // comes at alert + 1800. An outage escalated before reports escalated but does not escalate
    // again.
    const Case cases[] = {
        {"not yet", -120, false, 1679, false, false},
        {"counted from going down", -120, false, 1680, true, true},
        {"unknown start: from the alert", 0, false, 1799, false, false},
        {"unknown start: at the time", 0, false, 1800, true, true},
        {"already escalated", -120, true, 5000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutageMarks marks;
        marks.alert_time = kAlert;
        marks.down_since = c.down_since == 0 ? 0 : kAlert + c.down_since;
        marks.escalated = c.escalated_before;
        // remind_every is 0, so no reminder may come out.
        const ReminderStep step = reminder_step({0, 1800}, marks, kAlert + c.now);
        EXPECT_EQ(step.escalate, c.escalate);
        EXPECT_EQ(step.escalated, c.escalated);
        EXPECT_FALSE(step.remind);
    }
}

TEST(FormatDuration, WholeUnitsFromMinutesToDays) {
    // The cases sit at unit boundaries: 59 s is under a minute, 86399 is the last value without
    // days, and 86400 plus 59 minutes shows the minutes dropped past a day.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "less than 1 min"},
        {59, "less than 1 min"},
        {60, "1 min"},
        {45 * 60 + 59, "45 min"},
        {3600, "1 h"},
        {2 * 3600 + 10 * 60 + 30, "2 h 10 min"},
        {86399, "23 h 59 min"},
        {86400, "1 d"},
        {86400 + 59 * 60, "1 d"},
        {3 * 86400 + 4 * 3600 + 59 * 60, "3 d 4 h"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(format_duration(seconds), text) << seconds;
}

TEST(ReminderText, ReminderEscalationAndRecoverySuffix) {
    const std::string detail = "Ping Timeout... db received=0/3 count 3/3";
    // 7800 s is 130 minutes, "2 h 10 min", and number 3 adds the bracket. The escalation case
    // passes number 0 and so has no bracket.
    EXPECT_EQ(reminder_text("2026-12-10 05:10:00", "2026-12-10 03:00:00", 7800, detail, 3, false),
              "2026-12-10 05:10:00 Still down since 2026-12-10 03:00:00 (2 h 10 min): " + detail +
                  " [reminder 3]");
    EXPECT_EQ(
        reminder_text("2026-12-10 03:45:00", "2026-12-10 03:00:00", 2700, detail, 0, true),
        "2026-12-10 03:45:00 Escalation: Still down since 2026-12-10 03:00:00 (45 min): " + detail);
    EXPECT_EQ(outage_suffix(7800), " (down 2 h 10 min)");
}

}  // namespace
}  // namespace hv
