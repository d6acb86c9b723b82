#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "monitor/reminders.h"
#include "monitor/test_support.h"
#include "platform/clock.h"
#include "state/host_state.h"

namespace hv::test {
namespace {

using Notices = std::vector<std::string>;

class Reminders : public MonitorFixture {
  protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        settings.interval = 1;
        settings.fast_retry_interval = 1;
        settings.pingcount = 1;
        alerts.telegram_enabled = 1;
        alerts.teams_enabled = 1;
        fake.on_sleep = [] { platform::request_stop(); };
    }

    // One round of the loop.
    void round() {
        platform::clear_stop_request();
        ::testing::internal::CaptureStdout();
        std::int32_t heartbeat_state = -1;
        monitor_loop(context, heartbeat_state);
        ::testing::internal::GetCapturedStdout();
    }

    // The records as a restarted instance has them: through the state file's text.
    void restart() {
        state::Snapshot saved;
        std::string reason;
        ASSERT_TRUE(state::from_json(state::to_json(state::capture_hosts(hosts, 2)), saved, reason))
            << reason;
        for (int i = 1; i <= 2; ++i) {
            HostRecord& record = hosts.at(i);
            const std::int32_t remind = record.remind_minutes;
            const auto host = record.host;
            record = HostRecord{};
            record.host = host;
            record.alertcount = 1;
            record.remind_minutes = remind;
        }
        state::restore_hosts(hosts, 2, std::move(saved));
    }
};

// A host down for long: reminders on the alert's schedule on every channel that carries
// alerts, the escalation once it has been down 30 minutes, one catch-up reminder after a
// restart, and a recovery that says how long the outage lasted, to the escalation recipients
// too.
TEST_F(Reminders, ScheduleEscalationRestartAndRecovery) {
    alerts.remind_minutes = 10;
    alerts.escalate_minutes = 30;
    alerts.escalate_to.assign("boss@example.org");
    alerts.escalate_chat_id.assign("99");
    add_hosts(2, 1);
    hosts.at(2).remind_minutes = 0;  // its own setting switches reminders off
    fake.ping_up = [](const std::string&) { return false; };
    round();
    EXPECT_EQ(take_notices().size(), 6u);
    const std::int64_t a = hosts.at(1).alert_time;
    ASSERT_GT(a, 0);
    // The host went down two minutes before its alert.
    hosts.at(1).state_since = a - 120;

    const std::string alert = "Ping Timeout... 127.0.0.1 received=0/1 count 1/1";
    const auto everywhere = [](const std::string& text) {
        return Notices{"email to=ops@example.org subject=" + text + " body=" + text + "\n",
                       "telegram " + text, "teams " + text};
    };
    send_due_reminders(context, a + 599);
    EXPECT_EQ(take_notices(), Notices{});
    send_due_reminders(context, a + 650);
    EXPECT_EQ(take_notices(),
              everywhere("TS Still down since TS (12 min): " + alert + " [reminder 1]"));
    send_due_reminders(context, a + 1199);
    EXPECT_EQ(take_notices(), Notices{});

    // Host 2 has reminders switched off: its recovery stays as it always was.
    fake.ping_up = [](const std::string& host) { return host == "127.0.0.2"; };
    round();
    const std::string plain = "Back to normal.TS Ping OK 127.0.0.2 received=1/1";
    EXPECT_EQ(take_notices(),
              (Notices{"email to=ops@example.org subject=" + plain + " body=" + plain + "\n",
                       "telegram " + plain}));

    // 30 minutes down: the second reminder is the first escalated notice.
    send_due_reminders(context, a + 1680);
    const std::string second = "Still down since TS (30 min): " + alert + " [reminder 2]";
    Notices want = everywhere("TS " + second);
    want.insert(want.begin() + 1, "email to=boss@example.org subject=TS Escalation: " + second +
                                      " body=TS Escalation: " + second + "\n");
    want.push_back("telegram chat=99 TS Escalation: " + second);
    std::sort(want.begin(), want.end());
    Notices got = take_notices();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);

    // Stopped for five slots: once restarted, one reminder, to the escalation recipients too.
    restart();
    EXPECT_EQ(hosts.at(1).reminders, 2);
    send_due_reminders(context, a + 4800);
    send_due_reminders(context, a + 4810);
    const std::string third = "TS Still down since TS (1 h 22 min): " + alert + " [reminder 3]";
    want = everywhere(third);
    want.push_back("email to=boss@example.org subject=" + third + " body=" + third + "\n");
    want.push_back("telegram chat=99 " + third);
    std::sort(want.begin(), want.end());
    got = take_notices();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    send_due_reminders(context, a + 5399);
    EXPECT_EQ(take_notices(), Notices{});

    // Back after 2 h 10 min: the recovery names the outage's length.
    hosts.at(1).state_since = std::time(nullptr) - 7800;
    fake.ping_up = [](const std::string&) { return true; };
    round();
    got = take_notices();
    ASSERT_EQ(got.size(), 4u) << testing::PrintToString(got);
    const std::regex back(
        R"(Back to normal\.TS Ping OK 127\.0\.0\.1 received=1/1 \(down 2 h 1\d min\))");
    for (const std::string& line : got)
        EXPECT_TRUE(std::regex_search(line, back)) << line;
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& l) {
                                return l.rfind("email to=boss@example.org", 0) == 0 ||
                                       l.rfind("telegram chat=99 ", 0) == 0;
                            }),
              2);
    // Nothing more once the host is back.
    send_due_reminders(context, a + 100000);
    EXPECT_EQ(take_notices(), Notices{});
    EXPECT_EQ(hosts.at(1).alert_time, 0);
}

// An alert out before the host is muted: no reminder and no escalation while the muting lasts,
// however many fall due; after it, one reminder, numbered next after the last one sent, with
// the escalation that fell due meanwhile, and the next on the alert's schedule. For a snooze
// and for the host's own window alike.
TEST_F(Reminders, WaitWhileTheHostIsMuted) {
    constexpr std::int64_t a = 1781092800;  // 2026-06-10 12:00:00 UTC, the alert
    constexpr std::int64_t mute_from = a + 660;
    constexpr std::int64_t mute_until = a + 3300;
    alerts.remind_minutes = 10;
    alerts.escalate_minutes = 30;
    alerts.escalate_to.assign("boss@example.org");
    ClockedServices clocked;
    context.services = &clocked;
    const std::string alert = "Ping Timeout... 127.0.0.1 received=0/1 count 1/1";
    const auto everywhere = [](const std::string& text) {
        return Notices{"email to=ops@example.org subject=" + text + " body=" + text + "\n",
                       "telegram " + text, "teams " + text};
    };
    const auto to_boss = [](const std::string& text) {
        return "email to=boss@example.org subject=" + text + " body=" + text + "\n";
    };
    const auto sorted = [](Notices notices) {
        std::sort(notices.begin(), notices.end());
        return notices;
    };
    const auto remind_at = [&](std::int64_t now) {
        clocked.now = now;
        send_due_reminders(context, now);
        return sorted(take_notices());
    };

    for (const bool by_snooze : {true, false}) {
        SCOPED_TRACE(by_snooze ? "snooze" : "window");
        add_hosts(1, 1);
        HostRecord& record = hosts.at(1);
        record.alert_sent = 1;
        mark_alert(record, alert, a);
        record.state_since = a;
        context.snoozes.clear();
        EXPECT_EQ(
            remind_at(a + 600),
            sorted(everywhere("TS Still down since TS (10 min): " + alert + " [reminder 1]")));
        // Snoozed, or in the host's own window, from 11 to 55 minutes: four reminders and the
        // escalation fall due meanwhile.
        if (by_snooze) {
            context.snoozes.push_back(Snooze{"127.0.0.1", mute_until, "swap"});
        } else {
            // "YYYY-MM-DD HH:MM-HH:MM" in local time, whatever the zone the test runs in.
            const std::tm from = platform::local_time(static_cast<std::time_t>(mute_from));
            const std::tm until = platform::local_time(static_cast<std::time_t>(mute_until));
            char text[64];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d-%02d:%02d",
                          from.tm_year + 1900, from.tm_mon + 1, from.tm_mday, from.tm_hour,
                          from.tm_min, until.tm_hour, until.tm_min);
            MaintenanceWindow window;
            ASSERT_TRUE(parse_maintenance_window(text, window)) << text;
            add_maintenance_window(record.maintenance, window);
        }

        for (std::int64_t now = mute_from; now < mute_until; now += 60)
            EXPECT_EQ(remind_at(now), Notices{}) << "at +" << now - a;
        EXPECT_EQ(remind_at(mute_until - 1), Notices{});
        EXPECT_EQ(record.reminders, 1);
        EXPECT_EQ(record.escalated, 0);

        const std::string second = "Still down since TS (55 min): " + alert + " [reminder 2]";
        Notices want = everywhere("TS " + second);
        want.push_back(to_boss("TS Escalation: " + second));
        EXPECT_EQ(remind_at(mute_until), sorted(want));
        EXPECT_EQ(remind_at(a + 3599), Notices{});
        const std::string third = "TS Still down since TS (1 h): " + alert + " [reminder 3]";
        want = everywhere(third);
        want.push_back(to_boss(third));
        EXPECT_EQ(remind_at(a + 3600), sorted(want));
    }
}

}  // namespace
}  // namespace hv::test

namespace hv::test {
namespace {

// An escalated outage tells how long it lasted in its recovery even with reminders off.
TEST(RecoverySuffix, AnEscalatedOutageWithRemindersOffTellsItsLength) {
    AlertSettings alerts;
    alerts.remind_minutes = 0;
    alerts.escalate_minutes = 30;
    alerts.escalate_to.assign("boss@example.org");
    HostRecord record;
    record.remind_minutes = -1;
    record.state_since = 1780000000;
    EXPECT_EQ(recovery_suffix(alerts, record, 1780000000 + 45 * 60), "");
    record.escalated = 1;
    EXPECT_EQ(recovery_suffix(alerts, record, 1780000000 + 45 * 60), outage_suffix(45 * 60));
}

}  // namespace
}  // namespace hv::test
