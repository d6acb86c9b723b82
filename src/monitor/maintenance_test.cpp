#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/test_support.h"
#include "platform/clock.h"

namespace hv::test {
namespace {

// Round r of the loop runs at wall time kStart + 60 r: one round a minute.
constexpr std::int64_t kStart = 1781092800;  // 2026-06-10 12:00:00 UTC

// Rounds of one minute each, the hosts scripted round by round; a window or a snooze covers
// rounds 2 to 4.
class Muting : public MonitorFixture {
  protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        context.services = &clocked;
        settings.interval = 1;
        settings.fast_retry_interval = 1;
        settings.pingcount = 1;
        clocked.clock = [this] { return kStart + 60 * round.load() + 1; };
        // A snooze is written between rounds 1 and 2, as -snooze does while the loop runs.
        clocked.on_sleep = [this] {
            const int next = round.fetch_add(1) + 1;
            if (snooze_from_round_2 && next == 2)
                std::ofstream("hostvigil_snooze.json")
                    << "{\"version\": 1, \"snoozes\": [{\"target\": \"all\", \"until\": "
                    << kStart + 60 * 5 << ", \"reason\": \"swap\"}]}";
            if (next == rounds)
                platform::request_stop();
        };
    }

    // "YYYY-MM-DD HH:MM-HH:MM" in local time from round `from` to round `to`, whatever the zone
    // the test runs in.
    static std::string window_text(int from, int to) {
        const std::tm a = platform::local_time(static_cast<std::time_t>(kStart + 60 * from));
        const std::tm b = platform::local_time(static_cast<std::time_t>(kStart + 60 * to));
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d-%02d:%02d", a.tm_year + 1900,
                      a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, b.tm_hour, b.tm_min);
        return text;
    }

    void mute_rounds_2_to_4(bool by_snooze, MaintenanceList& list) {
        snooze_from_round_2 = by_snooze;
        if (by_snooze)
            return;
        MaintenanceWindow window;
        ASSERT_TRUE(parse_maintenance_window(window_text(2, 5), window)) << window_text(2, 5);
        add_maintenance_window(list, window);
    }

    // `script[h - 1][r]` is 'U' when host h answers in round r.
    std::string run(const std::vector<std::string>& script) {
        rounds = static_cast<int>(script.front().size());
        clocked.ping_up = [this, script](const std::string& host) {
            const int n = std::stoi(host.substr(host.rfind('.') + 1));
            return script[static_cast<std::size_t>(n - 1)]
                         [static_cast<std::size_t>(round.load())] == 'U';
        };
        ::testing::internal::CaptureStdout();
        std::int32_t heartbeat_state = -1;
        monitor_loop(context, heartbeat_state);
        return ::testing::internal::GetCapturedStdout();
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
    bool snooze_from_round_2 = false;
};

// The three rules, for a window and for a snooze alike: an outage inside sends nothing; a
// host still down at the end alerts at its first failed check after it, its count having gone
// on inside; a recovery owed for an alert sent before is still sent.
TEST_F(Muting, NothingInsideAlertAfterItRecoveryOwedStillSent) {
    struct Case {
        const char* name;
        const char* script;  // rounds 0..7 of host 1, alertcount 2
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"outage inside", "UUDDDUUU", {}},
        {"down past the end",
         "UUDDDDDU",
         {"TS Ping Timeout... 127.0.0.1 received=0/1 count 4/2",
          "Back to normal.TS Ping OK 127.0.0.1 received=1/1"}},
        {"alerted before",
         "DDDDUUUU",
         {"TS Ping Timeout... 127.0.0.1 received=0/1 count 2/2",
          "Back to normal.TS Ping OK 127.0.0.1 received=1/1"}},
    };
    for (const bool by_snooze : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (by_snooze ? " (snooze)" : " (window)"));
            round = 0;
            platform::clear_stop_request();
            add_hosts(1, 2);
            settings.maintenance = MaintenanceList{};
            std::remove("hostvigil_snooze.json");
            mute_rounds_2_to_4(by_snooze,
                               by_snooze ? settings.maintenance : hosts.at(1).maintenance);
            const std::string out = run({c.script});
            EXPECT_EQ(emails(), c.want);
            if (std::string(c.script) == "UUDDDUUU") {
                EXPECT_NE(
                    out.find(by_snooze ? "count 3/2 (snoozed until " : "count 3/2 (maintenance)"),
                    std::string::npos)
                    << out;
            }
        }
    }
}

// A window before the first host mutes every host, a parent's alert held for the end of the
// round too: it goes out after the window and still names the hosts behind it.
TEST_F(Muting, GlobalWindowHoldsAParentsAlertUntilItEnds) {
    add_hosts(3, 2);
    for (int child : {2, 3}) {
        hosts.at(child).parents[0] = 1;
        hosts.at(child).parent_count = 1;
        ++hosts.at(1).child_count;
    }
    mute_rounds_2_to_4(false, settings.maintenance);
    run({"UUDDDDUU", "UUDDDDUU", "UUDDDDUU"});
    EXPECT_EQ(emails(),
              (std::vector<std::string>{"TS Ping Timeout... 127.0.0.1 received=0/1 count 4/2. 2 "
                                        "hosts behind it are unreachable: 127.0.0.2, 127.0.0.3",
                                        "Back to normal.TS Ping OK 127.0.0.1 received=1/1"}));
    const std::vector<std::string> log = log_lines();
    std::size_t held = 0;
    for (const std::string& line : log)
        held += line.find("Alert for 127.0.0.1 held back: maintenance") != std::string::npos;
    EXPECT_EQ(held, 1u);
}

}  // namespace
}  // namespace hv::test
