/*
 * Tests the daily heartbeat through send_heartbeat_if_due on a MonitorFixture: when a round sends,
 * what the day state becomes, which channels receive which text, the optional summary of hosts
 * still wrong, and the body's room rule. Each call gets a chosen round start time and a state that
 * begins at -1. The queued notices are then read with take_notices, and the checks rely on it
 * returning only what was queued since its previous call.
 */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "monitor/test_support.h"
#include "platform/clock.h"

namespace hv::test {
namespace {

// The calendar time of a local wall-clock time, in whatever zone the test runs (the dates
// chosen have no daylight-saving change).
std::time_t local_at(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies, so the given wall-clock
    // hour is kept.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class Heartbeat : public MonitorFixture {
  protected:
    // These settings appear in the e-mail body checked below, as "Interval: 15 seconds" and
    // "FastRetry: 4 seconds". The alert settings satisfy heartbeat_due's address and e-mail
    // conditions.
    void SetUp() override {
        MonitorFixture::SetUp();
        settings.interval = 15;
        settings.fast_retry_interval = 4;
        settings.pingcount = 3;
        settings.workers = 2;
        alerts.email_enabled = 1;
        alerts.iamalive_valid = 1;
        alerts.iamalive.assign("alive@example.org");
    }

    // With only e-mail enabled, a sending round queues exactly one notice.
    int sends() { return static_cast<int>(take_notices().size()); }
};

TEST_F(Heartbeat, DueOncePerNightOnTheRoundStartTime) {
    struct Round {
        int year, month, day, hour, minute;
        bool sends;
    };
    struct Case {
        const char* name;
        std::vector<Round> rounds;
    };
    // Trace of the 10:00 case: the state is -1 and the hour is not 0, so nothing is sent and the
    // state becomes that day's tm_yday. At 23:59 the day matches the state, so nothing is sent. At
    // 00:00 the next day differs and the state is no longer -1, so it sends. In the New Year case
    // the days 364 and 0 differ, so both rounds send.
    const std::vector<Case> cases = {
        {"first round at 00:30 sends at once", {{2026, 12, 11, 0, 30, true}}},
        {"started at 10:00: nothing until the next night",
         {{2026, 12, 11, 10, 0, false}, {2026, 12, 11, 23, 59, false}, {2026, 12, 12, 0, 0, true}}},
        {"two rounds in hour 0: only the first",
         {{2026, 12, 11, 0, 5, true}, {2026, 12, 11, 0, 59, false}, {2026, 12, 11, 1, 0, false}}},
        {"New Year: day 364 then day 0", {{2026, 12, 31, 0, 10, true}, {2027, 1, 1, 0, 10, true}}},
        {"a round past hour 0: the first round of the new day sends",
         {{2026, 12, 11, 0, 10, true},
          {2026, 12, 11, 23, 30, false},
          {2026, 12, 12, 1, 40, true},
          {2026, 12, 12, 2, 0, false}}},
        {"started at 10:00, next round after hour 0 of the next day",
         {{2026, 12, 11, 10, 0, false}, {2026, 12, 12, 1, 30, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the state of a freshly started monitor.
        std::int32_t state = -1;
        for (const Round& r : c.rounds) {
            std::time_t t = local_at(r.year, r.month, r.day, r.hour, r.minute);
            send_heartbeat_if_due(context, t, state);
            EXPECT_EQ(sends(), r.sends ? 1 : 0) << r.day << " " << r.hour << ":" << r.minute;
            // Every round, sending or not, leaves its day handled, but for a first round in
            // hour 0 that could not send.
            EXPECT_EQ(state, platform::local_time(t).tm_yday);
        }
    }
}

#ifndef _WIN32
// In America/Santiago, 2024-09-08 starts at 01:00: the clocks go from 23:59:59 (-04) to
// 01:00:00 (-03), so that day has no hour 0 and an hour-0 rule would send nothing.
TEST_F(Heartbeat, DayWithoutHourZeroStillSends) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    // TZ is changed for the whole process, and tzset makes local_time use it.
    setenv("TZ", "America/Santiago", 1);
    tzset();
    std::int32_t state = -1;
    const std::time_t sept7_0010 = 1725682200;  // 2024-09-07 04:10 UTC, 00:10 -04
    const std::time_t sept7_2359 = 1725767970;  // 2024-09-08 03:59:30 UTC, 23:59:30 -04
    const std::time_t sept8_0100 = 1725768010;  // 2024-09-08 04:00:10 UTC, 01:00:10 -03
    const std::tm local = platform::local_time(sept8_0100);
    // Without zone data, one second past the jump would not read as hour 1 of the expected day,
    // and the test is skipped.
    const bool zone_known = local.tm_hour == 1 && local.tm_mday == 8;
    if (zone_known) {
        send_heartbeat_if_due(context, sept7_0010, state);
        EXPECT_EQ(sends(), 1);
        send_heartbeat_if_due(context, sept7_2359, state);
        EXPECT_EQ(sends(), 0);
        // This day's tm_yday differs from the stored one and the state is not -1, so it sends even
        // though the hour is 1.
        send_heartbeat_if_due(context, sept8_0100, state);
        EXPECT_EQ(sends(), 1);
        // One hour later on the same day: the state already matches, so nothing is sent.
        send_heartbeat_if_due(context, sept8_0100 + 3600, state);
        EXPECT_EQ(sends(), 0);
    }
    // TZ is restored before the skip, because GTEST_SKIP returns from the test body.
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    if (!zone_known)
        GTEST_SKIP() << "no time zone data for America/Santiago";
}
#endif

TEST_F(Heartbeat, NothingOnAnyChannelWithoutAUsableAddressAndMail) {
    // Telegram is on, so the test also shows that no other channel sends when e-mail conditions
    // fail.
    alerts.telegram_enabled = 1;
    const std::time_t t = local_at(2026, 12, 11, 0, 30);
    struct Case {
        const char* name;
        int valid, email;
        const char* iamalive;
    };
    // Each case fails a different condition of heartbeat_due.
    for (const Case& c :
         {Case{"no address with @", 0, 1, "alive@example.org"},
          Case{"e-mail off", 1, 0, "alive@example.org"}, Case{"address emptied later", 1, 1, ""}}) {
        alerts.iamalive_valid = c.valid;
        alerts.email_enabled = c.email;
        alerts.iamalive.assign(c.iamalive);
        std::int32_t state = -1;
        send_heartbeat_if_due(context, t, state);
        EXPECT_EQ(sends(), 0) << c.name;
        // The state stays -1: in hour 0 a round that cannot send leaves the day unhandled.
        EXPECT_EQ(state, -1) << c.name;
    }
}

TEST_F(Heartbeat, TextsListEveryHostAndTheTelegramSummary) {
    add_hosts(3, 20);
    hosts.at(1).last_status.assign("Ping OK 127.0.0.1 received=3/3");
    hosts.at(3).last_status.assign("Ping Timeout... 127.0.0.3 received=0/3 count 1/20");
    alerts.telegram_enabled = 1;
    alerts.teams_enabled = 1;
    std::int32_t state = -1;
    // A round at 00:00 with state -1 sends.
    send_heartbeat_if_due(context, local_at(2026, 12, 11, 0, 0), state);

    const std::string subject = "hostvigil is up and running at TS";
    // E-mail comes first, with the full body and a line per host; host 2 shows "no data" because
    // its status is empty. The short telegram text follows, with no host lines.
    std::vector<std::string> want = {
        "email to=alive@example.org subject=" + subject + " body=" + subject +
            "\n\nInterval: 15 seconds\nFastRetry: 4 seconds\nPingCount: 3\nWorkers: 2\n"
            "Targets: 3\n"
            "Host: 127.0.0.1 Last: Ping OK 127.0.0.1 received=3/3\n"
            "Host: 127.0.0.2 Last: no data\n"
            "Host: 127.0.0.3 Last: Ping Timeout... 127.0.0.3 received=0/3 count 1/20\n",
        // No Teams heartbeat.
        "telegram IAMALIVE\nhostvigil is running\nTargets: 3\nPingCount: 3\nWorkers: 2\nTime: TS",
    };
    EXPECT_EQ(take_notices(), want);
}

// With heartbeat_summary the one daily message also says what is still wrong.
TEST_F(Heartbeat, SummaryNamesTheHostsStillDownOrUnreachable) {
    // The summary from open_problems is placed after Targets in both texts: before the host lines
    // in the e-mail, and before PingCount in the telegram text.
    alerts.heartbeat_summary = 1;
    alerts.telegram_enabled = 1;
    struct Case {
        std::vector<HostCondition> states;
        std::string lines;
        bool snooze_second = false;
    };
    // The alert state counts as down, because any state other than up and unreachable does.
    const std::vector<Case> cases = {
        {{HostCondition::up, HostCondition::up, HostCondition::up}, "All 3 hosts up\n"},
        {{HostCondition::alert, HostCondition::up, HostCondition::down},
         "Down (2): 127.0.0.1, 127.0.0.3\n"},
        {{HostCondition::alert, HostCondition::unreachable, HostCondition::unreachable},
         "Down (1): 127.0.0.1\nUnreachable (2): 127.0.0.2, 127.0.0.3\n"},
        // Host 2 is snoozed below, up or not.
        {{HostCondition::up, HostCondition::up, HostCondition::up},
         "Snoozed (1): 127.0.0.2\n",
         true},
    };
    for (const Case& c : cases) {
        add_hosts(3, 20);
        for (int i = 1; i <= 3; ++i)
            hosts.at(i).history.state = c.states[static_cast<std::size_t>(i - 1)];
        context.snoozes.clear();
        // The snooze runs an hour past now, so host 2 is listed as snoozed although it is up, and
        // "All 3 hosts up" is not written.
        if (c.snooze_second)
            context.snoozes.push_back({"127.0.0.2", std::time(nullptr) + 3600, ""});
        std::int32_t state = -1;
        send_heartbeat_if_due(context, local_at(2026, 12, 11, 0, 0), state);
        const std::vector<std::string> sent = take_notices();
        // One e-mail and one telegram notice, in that order.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_NE(sent[0].find("Targets: 3\n" + c.lines + "Host: 127.0.0.1"), std::string::npos)
            << sent[0];
        EXPECT_NE(sent[1].find("Targets: 3\n" + c.lines + "PingCount: 3"), std::string::npos)
            << sent[1];
    }
}

TEST_F(Heartbeat, BodyKeepsRoomAndSkipsOnlyLinesThatDoNotFit) {
    // Long lines fill the body; the short last host still fits into what is left.
    add_hosts(30, 20);
    // Hosts 1 to 29 get 500-byte statuses; host 30 gets a short one.
    for (int i = 1; i < 30; ++i)
        hosts.at(i).last_status.assign(std::string(500, 'x'));
    hosts.at(30).last_status.assign("short");
    std::int32_t state = -1;
    send_heartbeat_if_due(context, local_at(2026, 12, 11, 0, 0), state);

    std::vector<std::string> notices = take_notices();
    ASSERT_EQ(notices.size(), 1u);
    std::string body = notices[0].substr(notices[0].find(" body=") + 6);
    // The room rule: a line is added only while body, line and 8 bytes stay below 8192.
    EXPECT_LT(body.size() + 8, 8192u);
    EXPECT_NE(body.find("Host: 127.0.0.30 Last: short\n"), std::string::npos);
    // Every long line is 524 bytes; the header leaves room for exactly 15 of them.
    std::size_t count = 0;
    // The search restarts 500 bytes on, so each run of 500 'x' counts once.
    for (std::size_t at = body.find(std::string(500, 'x')); at != std::string::npos;
         at = body.find(std::string(500, 'x'), at + 500))
        ++count;
    EXPECT_EQ(count, 15u);
    // The last line added is the short host's, which ends the body.
    EXPECT_EQ(body.back(), '\n');
}

}  // namespace
}  // namespace hv::test
