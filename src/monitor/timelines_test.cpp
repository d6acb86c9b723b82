// Timelines where the silence stage, the parents, the uplinks and the outage clock meet: one
// round a minute on a fake wall clock, hosts scripted round by round.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/reminders.h"
#include "monitor/test_support.h"

namespace hv::test {
namespace {

constexpr std::int64_t kStart = 1781092800;  // 2026-06-10 12:00:00 UTC

// Round r runs at kStart + 60 r. `script[h - 1][r]` says what host h does in round r: 'U'
// answers every echo request, 'L' loses half of them, 'D' none. A snooze of every host written
// before round `mute_from` ends with round `mute_to` - 1.
class Timeline : public MonitorFixture {
  protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        context.services = &clocked;
        settings.interval = 1;
        settings.fast_retry_interval = 1;
        settings.pingcount = 4;
        clocked.clock = [this] { return kStart + 60 * round.load() + 1; };
        clocked.on_sleep = [this] {
            const int next = round.fetch_add(1) + 1;
            if (mute_from > 0 && next == mute_from)
                std::ofstream("hostvigil_snooze.json")
                    << "{\"version\": 1, \"snoozes\": [{\"target\": \"all\", \"until\": "
                    << kStart + 60 * mute_to << ", \"reason\": \"swap\"}]}";
            if (next == rounds)
                platform::request_stop();
        };
    }

    void run(const std::vector<std::string>& script) {
        rounds = static_cast<int>(script.front().size());
        clocked.ping_replies = [this, script](const std::string& host, int pingcount) {
            const int n = std::stoi(host.substr(host.rfind('.') + 1));
            const char c =
                script[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(round.load())];
            return c == 'U' ? pingcount : (c == 'L' ? pingcount / 2 : 0);
        };
        ::testing::internal::CaptureStdout();
        std::int32_t heartbeat_state = -1;
        monitor_loop(context, heartbeat_state);
        ::testing::internal::GetCapturedStdout();
    }

    // The e-mail subjects sent, timestamps masked.
    std::vector<std::string> emails() {
        std::vector<std::string> subjects;
        for (const std::string& notice : take_notices()) {
            if (notice.rfind("email", 0) == 0)
                subjects.push_back(
                    notice.substr(notice.find("subject=") + 8,
                                  notice.find(" body=") - notice.find("subject=") - 8));
        }
        return subjects;
    }

    ClockedServices clocked;
    std::atomic<int> round{0};
    int rounds = 1;
    int mute_from = 0;
    int mute_to = 0;
};

// A degraded verdict or flapping that starts while the host is snoozed is held back, raised at
// the first check after the snooze while it still holds, and its end follows as usual; one
// that starts and ends inside the snooze sends neither its start nor its end.
TEST_F(Timeline, LastingVerdictsStartedWhileMutedAreRaisedWhenTheMuteEnds) {
    const std::string degraded = "TS Degraded: 127.0.0.1 loses 50% of pings";
    const std::string normal = "TS Quality back to normal: 127.0.0.1 loses 0% of pings";
    struct Case {
        const char* name;
        bool flapping;  // else degraded
        const char* script;
        int mute_from, mute_to;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"degraded inside, still degraded after", false, "UULLLLLUU", 1, 4, {degraded, normal}},
        {"degraded and normal inside", false, "UULUUUUUU", 1, 6, {}},
        {"not muted", false, "UULLUUUUU", 0, 0, {degraded, normal}},
        {"flapping inside, still flapping after",
         true,
         "UDUDUDUDUDUUUUUUUUUUUUUUUUUUUUU",
         1,
         11,
         {"TS Flapping: 127.0.0.1 changed state 10 times in the last 21 checks (55% state "
          "change); alerts and recoveries wait until it settles",
          "TS Flapping ended: 127.0.0.1 is up (4% state change)"}},
        {"flapping started and ended inside", true, "UDUDUDUDUDUUUUUUUUUUUUUUUUUUUUU", 1, 31, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        round = 0;
        platform::clear_stop_request();
        std::remove("hostvigil_snooze.json");
        add_hosts(1, 100);
        HostRecord& record = hosts.at(1);
        if (c.flapping) {
            record.quality.flap_detection = 1;
        } else {
            record.quality.loss_percent = 40;
            record.quality.degradecount = 1;
        }
        mute_from = c.mute_from;
        mute_to = c.mute_to;
        run({c.script});
        std::vector<std::string> got = emails();
        // The figures after the loss: round trips are not faked.
        for (std::string& subject : got) {
            if (subject.find(" loses ") != std::string::npos)
                subject = subject.substr(0, subject.find(" pings") + 6);
        }
        EXPECT_EQ(got, c.want);
        EXPECT_FALSE(record.flapping_held || record.degraded_held);
    }
}

// Two parents: the host behind them is unreachable only while both fail. With an alert
// window, the failures a host had while its parent was down do not count once the parent
// answers: one failure of its own afterwards raises nothing, enough of them do.
TEST_F(Timeline, ParentsDecideTogetherAndAnAnsweringParentRestartsTheWindow) {
    settings.pingcount = 1;
    struct Case {
        const char* name;
        std::vector<std::vector<int>> parents;  // per host
        int alertwindow;                        // of every host
        std::vector<std::string> script;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"first of two parents answers: the host alerts on its own",
         {{}, {}, {1, 2}},
         0,
         {"UUU", "DDD", "DDD"},
         {"TS Ping Timeout... 127.0.0.3 received=0/1 count 2/2",
          "TS Ping Timeout... 127.0.0.2 received=0/1 count 2/2"}},
        {"both parents down: one alert naming it",
         {{}, {}, {1, 2}},
         0,
         {"DDD", "DDD", "DDD"},
         {"TS Ping Timeout... 127.0.0.1 received=0/1 count 2/2. 1 host behind it is "
          "unreachable: 127.0.0.3",
          "TS Ping Timeout... 127.0.0.2 received=0/1 count 2/2. 1 host behind it is "
          "unreachable: 127.0.0.3"}},
        {"window: one failure after the parent's return",
         {{}, {1}},
         5,
         {"DDDDUUUUU", "DDDDUUDUU"},
         {"TS Ping Timeout... 127.0.0.1 received=0/1 count 2/2 in last 5. 1 host behind it is "
          "unreachable: 127.0.0.2",
          "Back to normal.TS Ping OK 127.0.0.1 received=1/1"}},
        {"window: failures of its own after the parent's return",
         {{}, {1}},
         5,
         {"DDDDUUUUU", "DDDDUDUDU"},
         {"TS Ping Timeout... 127.0.0.1 received=0/1 count 2/2 in last 5. 1 host behind it is "
          "unreachable: 127.0.0.2",
          "Back to normal.TS Ping OK 127.0.0.1 received=1/1",
          "TS Ping Timeout... 127.0.0.2 received=0/1 count 2/2 in last 5",
          "Back to normal.TS Ping OK 127.0.0.2 received=1/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        round = 0;
        platform::clear_stop_request();
        add_hosts(static_cast<int>(c.parents.size()), 2);
        for (std::size_t i = 0; i < c.parents.size(); ++i) {
            HostRecord& record = hosts.at(static_cast<int>(i) + 1);
            record.quality.alertwindow = c.alertwindow;
            for (int parent : c.parents[i]) {
                record.parents[static_cast<std::size_t>(record.parent_count++)] =
                    static_cast<std::int16_t>(parent);
                ++hosts.at(parent).child_count;
            }
        }
        run(c.script);
        EXPECT_EQ(emails(), c.want);
    }
}

// One uplink and one lost echo reply: the uplink is tried again before an offline period
// starts, so nothing is logged or sent. Two lost replies in a row are an outage.
TEST_F(Timeline, OneLostUplinkReplyMakesNoOfflinePeriod) {
    settings.pingcount = 1;
    settings.uplink_count = 1;
    settings.uplinks[0].assign("10.9.0.1");
    for (const int lost : {1, 2}) {
        SCOPED_TRACE(lost);
        round = 0;
        platform::clear_stop_request();
        add_hosts(1, 1);
        std::atomic<int> uplink_pings{0};
        clocked.ping_replies = [&](const std::string& host, int pingcount) {
            if (host != "10.9.0.1")
                return pingcount;
            const int n = uplink_pings.fetch_add(1);
            return n >= 1 && n <= lost ? 0 : pingcount;
        };
        rounds = 3;
        ::testing::internal::CaptureStdout();
        std::int32_t heartbeat_state = -1;
        monitor_loop(context, heartbeat_state);
        ::testing::internal::GetCapturedStdout();
        std::vector<std::string> offline;
        for (const std::string& line : log_lines()) {
            if (line.find("Monitor o") != std::string::npos)
                offline.push_back(line);
        }
        if (lost == 1) {
            EXPECT_EQ(uplink_pings.load(), 4);
            EXPECT_EQ(offline, std::vector<std::string>{});
            EXPECT_EQ(emails(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(offline.size(), 2u) << testing::PrintToString(offline);
            EXPECT_EQ(emails().size(), 1u);
        }
    }
}

// Reminders and the escalation wait while the monitor's own link is away, and an outage is
// measured without a step of the wall clock: a day's step forward neither escalates nor makes
// the reminder's outage a day long.
TEST_F(Timeline, RemindersWaitWhileOfflineAndClockStepsAreLeftOut) {
    constexpr std::int64_t a = kStart;
    alerts.remind_minutes = 10;
    alerts.escalate_minutes = 30;
    alerts.escalate_to.assign("boss@example.org");
    add_hosts(1, 1);
    HostRecord& record = hosts.at(1);
    const std::string alert = "Ping Timeout... 127.0.0.1 received=0/1 count 1/1";
    record.alert_sent = 1;
    mark_alert(record, alert, a);
    record.state_since = a;
    record.steps_at_since = 0;
    const auto remind_at = [&](std::int64_t now) {
        clocked.clock = [now] { return now; };
        send_due_reminders(context, now);
        return emails();
    };

    context.offline_since = a + 300;
    EXPECT_EQ(remind_at(a + 700), std::vector<std::string>{});
    EXPECT_EQ(record.reminders, 0);
    context.offline_since = 0;
    EXPECT_EQ(
        remind_at(a + 720),
        (std::vector<std::string>{"TS Still down since TS (12 min): " + alert + " [reminder 1]"}));

    context.clock_steps = 86'400;
    const std::int64_t day = 86'400;
    EXPECT_EQ(
        remind_at(day + a + 1200),
        (std::vector<std::string>{"TS Still down since TS (20 min): " + alert + " [reminder 2]"}));
    EXPECT_EQ(record.escalated, 0);
    const std::vector<std::string> escalated = remind_at(day + a + 1800);
    EXPECT_EQ(record.escalated, 1);
    EXPECT_NE(std::find(escalated.begin(), escalated.end(),
                        "TS Escalation: Still down since TS (30 min): " + alert + " [reminder 3]"),
              escalated.end())
        << testing::PrintToString(escalated);
}

}  // namespace
}  // namespace hv::test
