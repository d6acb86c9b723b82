/*
 * Tests maintenance and muting. parse_maintenance_window and parse_snooze_duration are checked on
 * texts they must accept or refuse. in_window is checked for weekdays, dates, daily windows and
 * spans past midnight. muting_at is checked on snoozes that name a host or "all". Except on
 * Windows, a test counts the muted minutes over a day of a clock change in Europe/Berlin, with TZ
 * set for the test and put back after it.
 */
#include "policy/maintenance.h"
#include "policy/muting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace hv {
namespace {

// Local wall-clock time of a civil date; tm_wday is worked out from the date.
std::tm local(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // Zeller-free: 1970-01-01 was a Thursday.
    int y = year - (month <= 2 ? 1 : 0);
    // All years here are positive, so plain division gives the era without the negative-year
    // adjustment.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long days = era * 146097L + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    // Day 0, 1970-01-01, was a Thursday, which is 4 in tm_wday counting from Sunday as 0; adding 7
    // keeps a negative remainder from giving a negative weekday.
    t.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7);
    return t;
}

MaintenanceWindow window_of(const char* text) {
    MaintenanceWindow window;
    // A text the parser refuses fails the test that uses it.
    EXPECT_TRUE(parse_maintenance_window(text, window)) << text;
    return window;
}

TEST(MaintenanceWindowText, AcceptsDaysAndTimesAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The accepted forms are a three-letter weekday in any case, "daily" or an existing ISO date,
    // then whitespace, then HH:MM-HH:MM. Both times need two digits, the end may be 24:00 but the
    // start may not, the two must differ, and nothing may follow.
    for (const Case c : {
             Case{"Sun 02:00-04:00", true},
             Case{"sat  23:00-01:00", true},
             Case{"DAILY 00:00-24:00", true},
             Case{"2026-12-24 08:00-18:00", true},
             Case{"2028-02-29 22:00-02:00", true},
             Case{"Mon\t10:15-10:45", true},
             Case{"", false},
             Case{"Sun", false},
             Case{"Sunday 02:00-04:00", false},
             Case{"Sun 2:00-4:00", false},
             Case{"Sun 02:00-02:00", false},
             Case{"Sun 24:00-02:00", false},
             Case{"Sun 02:00-24:30", false},
             Case{"Sun 02:60-04:00", false},
             Case{"Sun 02:00 04:00", false},
             Case{"Sun 02:00-04:00 x", false},
             Case{"2026-02-29 01:00-02:00", false},
             Case{"2026-13-01 01:00-02:00", false},
             Case{"26-12-24 01:00-02:00", false},
             Case{"weekly 01:00-02:00", false},
         }) {
        MaintenanceWindow window;
        EXPECT_EQ(parse_maintenance_window(c.text, window), c.ok) << '"' << c.text << '"';
    }
}

TEST(MaintenanceWindowText, SnoozeDurations) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // A duration is a positive number followed by lowercase m, h or d, at most 30 days; every
    // refused text gives -1, including one whose number would overflow.
    for (const Case c :
         {Case{"90m", 5400}, Case{"2h", 7200}, Case{"1d", 86400}, Case{"30d", 30 * 86400},
          Case{"720h", 30 * 86400}, Case{"31d", -1}, Case{"721h", -1}, Case{"0m", -1},
          Case{"m", -1}, Case{"2", -1}, Case{"2w", -1}, Case{"-5m", -1}, Case{"1.5h", -1},
          Case{"2H", -1}, Case{"99999999d", -1}, Case{"", -1}}) {
        EXPECT_EQ(parse_snooze_duration(c.text), c.seconds) << c.text;
    }
}

TEST(InWindow, WeekdaysDatesDailyAndMidnight) {
    struct Case {
        const char* window;
        std::tm at;
        bool inside;
    };
    // 2026-12-05 is a Saturday, 2026-12-06 a Sunday, 2026-12-24 a Thursday.
    for (const Case& c : std::vector<Case>{
             {"Sun 02:00-04:00", local(2026, 12, 6, 2, 0), true},
             {"Sun 02:00-04:00", local(2026, 12, 6, 3, 59), true},
             {"Sun 02:00-04:00", local(2026, 12, 6, 4, 0), false},
             {"Sun 02:00-04:00", local(2026, 12, 6, 1, 59), false},
             {"Sun 02:00-04:00", local(2026, 12, 5, 3, 0), false},
             {"Sat 23:00-01:00", local(2026, 12, 5, 23, 30), true},
             {"Sat 23:00-01:00", local(2026, 12, 6, 0, 59), true},
             {"Sat 23:00-01:00", local(2026, 12, 6, 1, 0), false},
             {"Sat 23:00-01:00", local(2026, 12, 5, 0, 30), false},
             {"Sat 23:00-01:00", local(2026, 12, 6, 23, 30), false},
             // 2026-12-31 is a Thursday: its window runs on into the new year.
             {"Thu 22:00-02:00", local(2027, 1, 1, 1, 0), true},
             {"daily 23:00-01:00", local(2026, 12, 24, 0, 10), true},
             {"daily 23:00-01:00", local(2026, 12, 24, 12, 0), false},
             {"daily 00:00-24:00", local(2026, 12, 24, 23, 59), true},
             {"2026-12-24 08:00-18:00", local(2026, 12, 24, 8, 0), true},
             {"2026-12-24 08:00-18:00", local(2025, 12, 24, 9, 0), false},
             {"2026-12-24 08:00-18:00", local(2026, 12, 25, 9, 0), false},
             {"2026-12-31 22:00-02:00", local(2027, 1, 1, 1, 59), true},
             {"2026-12-31 22:00-02:00", local(2027, 1, 1, 2, 0), false},
             {"2026-12-31 22:00-02:00", local(2026, 12, 31, 1, 0), false},
             {"2028-02-28 23:00-01:00", local(2028, 2, 29, 0, 30), true},
             {"2028-02-28 23:00-01:00", local(2028, 3, 1, 0, 30), false},
         }) {
        // The start minute is inside and the end minute outside. A span past midnight gives the
        // next morning to the previous day's window: Sat 23:00-01:00 holds Sunday 00:59, but not
        // Saturday 00:30, which would belong to a Friday window.
        EXPECT_EQ(in_window(window_of(c.window), c.at), c.inside)
            << c.window << " at " << c.at.tm_year + 1900 << "-" << c.at.tm_mon + 1 << "-"
            << c.at.tm_mday << " " << c.at.tm_hour << ":" << c.at.tm_min;
    }
}

TEST(MutingAt, SnoozesNameTheirHostOrAllAndEnd) {
    // An empty list has no windows, so only the snoozes can mute here.
    const MaintenanceList none;
    const std::vector<Snooze> snoozes = {
        {"a", 1000, "disk"}, {"all", 500, ""}, {"b", 2000, ""}, {"a", 1500, "later"}};
    struct Case {
        const char* host;
        std::int64_t now;
        MuteReason reason;
        std::int64_t until;
    };
    for (const Case c :
         {Case{"a", 100, MuteReason::snoozed, 1500}, Case{"c", 100, MuteReason::snoozed, 500},
          Case{"c", 500, MuteReason::none, 0}, Case{"a", 1499, MuteReason::snoozed, 1500},
          Case{"a", 1500, MuteReason::none, 0}, Case{"A", 100, MuteReason::snoozed, 500}}) {
        // Host a gets the later of its two snoozes (1500) over the "all" one (500). Host "A" gets
        // only "all", so host names match with their case. An end time no longer mutes: at 1500
        // host a is unmuted.
        const Muting muting = muting_at(none, none, c.host, snoozes, c.now);
        EXPECT_EQ(muting.reason, c.reason) << c.host << " " << c.now;
        EXPECT_EQ(muting.until, c.until) << c.host << " " << c.now;
    }
}

#ifndef _WIN32
// Windows are wall-clock times: in Europe/Berlin 2026-03-29 skips 02:00-03:00 (CET to CEST at
// 01:00 UTC) and 2026-10-25 has 02:00-03:00 twice (CEST to CET at 01:00 UTC). Counts the muted
// minutes of each day for windows around the change.
TEST(MutingAt, ClockChangesInBerlin) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const std::int64_t march28_noon = 1774699200;    // 2026-03-28 12:00 UTC
    const std::int64_t october24_noon = 1792843200;  // 2026-10-24 12:00 UTC
    // Berlin is +60 minutes the day before the March change and +120 the day after; without that
    // zone data every case is skipped.
    const bool zone_known = platform::utc_offset_minutes(march28_noon + 86400) == 120 &&
                            platform::utc_offset_minutes(march28_noon) == 60;
    struct Case {
        std::int64_t from;
        const char* window;
        int minutes;
    };
    for (const Case c :
         {Case{march28_noon, "Sun 02:00-03:00", 0}, Case{march28_noon, "Sun 02:00-04:00", 60},
          Case{march28_noon, "Sun 02:30-02:45", 0}, Case{march28_noon, "Sat 23:00-03:00", 180},
          Case{october24_noon, "Sun 02:00-03:00", 120},
          Case{october24_noon, "Sun 01:00-04:00", 240},
          Case{october24_noon, "Sat 23:00-01:00", 120}}) {
        if (!zone_known)
            break;
        MaintenanceList list;
        add_maintenance_window(list, window_of(c.window));
        int muted = 0;
        // One sample a minute for 24 hours from noon UTC covers the night of the change. In March
        // 02:00-03:00 never occurs, so "Sun 02:00-04:00" mutes 60 minutes. In October that hour
        // happens twice, so "Sun 02:00-03:00" mutes 120.
        for (std::int64_t t = c.from; t < c.from + 86400; t += 60)
            muted +=
                muting_at(list, MaintenanceList{}, "h", {}, t).reason == MuteReason::maintenance
                    ? 1
                    : 0;
        EXPECT_EQ(muted, c.minutes) << c.window;
    }
    // TZ is put back before a possible skip, so later tests run in the zone they started with.
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    if (!zone_known)
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
}
#endif

}  // namespace
}  // namespace hv
