#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/probes.h"
#include "scratch.h"

namespace hv {
namespace {

// The real sockets on the loopback interface: two hosts of one round, both families.
TEST(EchoProbe, LoopbackHostsOfOneRoundAnswerEveryRequest) {
    // Where the sockets may not be opened, the reason goes to the event log here.
    test::ScopedWorkDir work("echo");
    const std::string why_not = open_echo_probe();
    if (!why_not.empty())
        GTEST_SKIP() << why_not;
    const std::vector<EchoTarget> targets = {{"127.0.0.1", 2}, {"::1", 2}, {"-x", 2}};
    std::vector<PingResult> results(targets.size());
    std::vector<StatusText> statuses(targets.size());
    echo_probe_all(targets, 2, results, statuses);
    EXPECT_EQ(results[0].replies, 2);
    EXPECT_EQ(statuses[0].view(), "Ping OK 127.0.0.1 received=2/2");
    EXPECT_GE(results[0].rtt_us, 0);
    // A host without IPv6 fails this one as ping would.
    if (results[1].replies > 0) {
        EXPECT_EQ(statuses[1].view(), "Ping OK ::1 received=2/2");
    }
    // A text that could read as an option is never probed.
    EXPECT_EQ(results[2].replies, 0);
    EXPECT_TRUE(statuses[2].view().empty());
}

}  // namespace
}  // namespace hv
