#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "monitor/test_support.h"

namespace hv::test {
namespace {

int host_number(const std::string& host) {
    return std::stoi(host.substr(host.rfind('.') + 1));
}

class Parents : public MonitorFixture {
  protected:
    void SetUp() override {
        MonitorFixture::SetUp();
        settings.interval = 1;
        settings.fast_retry_interval = 1;
        settings.pingcount = 1;
        alerts.telegram_enabled = 1;
        alerts.teams_enabled = 1;
        fake.on_sleep = [this] {
            if (round.fetch_add(1) + 1 == rounds)
                platform::request_stop();
        };
    }

    // Hosts 1..count; every host but `parent` names it as its parent.
    void star(int count, int parent, int alertcount) {
        add_hosts(count, alertcount);
        for (int i = 1; i <= count; ++i) {
            if (i == parent)
                continue;
            HostRecord& child = hosts.at(i);
            child.parents[0] = static_cast<std::int16_t>(parent);
            child.parent_count = 1;
            ++hosts.at(parent).child_count;
        }
    }

    std::string run() {
        ::testing::internal::CaptureStdout();
        std::int32_t heartbeat_state = -1;
        monitor_loop(context, heartbeat_state);
        return ::testing::internal::GetCapturedStdout();
    }

    std::atomic<int> round{0};  ///< rounds finished
    int rounds = 1;             ///< rounds to run
};

// One outage behind a parent gives one alert per channel that names the hosts behind it,
// whatever the parent's place in the file and however the round hands out its hosts.
TEST_F(Parents, AParentDownGivesOneAlertNamingTheHostsBehindIt) {
    struct Case {
        int parent;
        RoundSchedule schedule;
        int workers;
    };
    for (const Case c : {Case{21, RoundSchedule::batch, 2}, Case{1, RoundSchedule::batch, 50},
                         Case{21, RoundSchedule::window, 3}, Case{11, RoundSchedule::batch, 1}}) {
        SCOPED_TRACE(c.parent);
        round = 0;
        rounds = 1;
        fake.ping_calls = 0;
        platform::clear_stop_request();
        // With an alert count of 1 a host behind the parent judges it in the first round, so
        // the parent must be checked at once when its turn has not come yet.
        star(21, c.parent, 1);
        settings.schedule = c.schedule;
        settings.workers = c.workers;
        fake.ping_up = [](const std::string&) { return false; };
        const std::string out = run();

        const std::vector<std::string> sent = take_notices();
        ASSERT_EQ(sent.size(), 3u) << testing::PrintToString(sent);
        const std::string parent = "127.0.0." + std::to_string(c.parent);
        for (const std::string& notice : sent) {
            EXPECT_NE(notice.find("Ping Timeout... " + parent +
                                  " received=0/1 count 1/1. 20 "
                                  "hosts behind it are unreachable: "),
                      std::string::npos)
                << notice;
            EXPECT_EQ(notice.find(" more"), std::string::npos) << notice;
        }
        // Each host is checked once a round, the parent too when a child asked for it first.
        EXPECT_EQ(fake.ping_calls.load(), 21);
        EXPECT_NE(out.find("received=0/1 (unreachable: parent " + parent + " down)"),
                  std::string::npos)
            << out;
        EXPECT_EQ(hosts.at(c.parent == 1 ? 2 : 1).history.state, HostCondition::unreachable);
    }
}

// The hosts behind a parent that answers again but still fail are down on their own: they
// alert after their own count, and a host that alerted before its parent failed gets its
// recovery.
TEST_F(Parents, AfterTheParentAnswersFailingHostsAlertAndAlertedOnesRecover) {
    // Host 1 is the parent of 2..6; host 2 already alerted on its own before the outage.
    star(6, 1, 2);
    hosts.at(2).alertcount = 1;
    rounds = 6;
    // Round 0: only host 2 down. Rounds 1-2: everything down. Rounds 3-5: the parent and host 2
    // answer, hosts 3 and 4 still fail.
    fake.ping_up = [this](const std::string& host) {
        const int n = host_number(host);
        const int r = round.load();
        if (r == 0)
            return n != 2;
        if (r <= 2)
            return false;
        return n != 3 && n != 4;
    };
    const std::string out = run();

    // Host 3 counts 1 in round 1, is unreachable in round 2, and counts afresh from 1 once its
    // parent answers in round 3.
    std::size_t counted_once = 0;
    for (std::size_t at = 0;
         (at = out.find("127.0.0.3 received=0/1 count 1/2", at)) != std::string::npos; ++at)
        ++counted_once;
    EXPECT_EQ(counted_once, 2u) << out;
    std::multiset<std::string> kinds;
    for (const std::string& notice : take_notices()) {
        if (notice.rfind("email", 0) != 0)
            continue;
        const std::size_t at = notice.find("127.0.0.");
        const std::string host = notice.substr(at, notice.find(' ', at) - at);
        kinds.insert(host +
                     (notice.find("Back to normal") != std::string::npos ? " back" : " down"));
    }
    const std::multiset<std::string> want = {"127.0.0.2 down", "127.0.0.1 down", "127.0.0.1 back",
                                             "127.0.0.2 back", "127.0.0.3 down", "127.0.0.4 down"};
    EXPECT_EQ(kinds, want);
}

}  // namespace
}  // namespace hv::test
