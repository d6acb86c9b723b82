/*
 * Tests link_offline's majority rule over small counts and the exact texts of offline_line and
 * back_online_notice. The expected timestamps come from format_timestamp in the test itself, so
 * they hold in any zone.
 */
#include "policy/uplink.h"

#include <gtest/gtest.h>

#include <ctime>

#include "output/timestamp.h"

namespace hv {
namespace {

TEST(UplinkRule, OfflineWhenMoreThanHalfFailed) {
    struct Case {
        int checked;
        int failed;
        bool offline;
    };
    // Exactly half failing is online (1 of 2, 2 of 4), while a single uplink that fails is
    // offline.
    const Case cases[] = {
        {0, 0, false}, {1, 0, false}, {1, 1, true}, {2, 1, false}, {2, 2, true},
        {3, 0, false}, {3, 1, false}, {3, 2, true}, {3, 3, true},  {4, 2, false},
        {4, 3, true},  {5, 2, false}, {5, 3, true}, {5, 5, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(link_offline(c.checked, c.failed), c.offline) << c.failed << "/" << c.checked;
}

TEST(UplinkRule, Texts) {
    EXPECT_EQ(offline_line({"10.0.0.1", "192.168.1.1"}),
              "Monitor offline: uplink 10.0.0.1, 192.168.1.1 not answering");
    EXPECT_EQ(offline_line({"gw"}), "Monitor offline: uplink gw not answering");

    // The times read as everywhere else in the program, in whatever zone the test runs.
    const std::time_t from = 1700000000;
    auto at = [](std::time_t t) { return std::string(format_timestamp(t).view()); };
    // 119 s truncates to 1 min, and an empty still_down gives a single line.
    EXPECT_EQ(back_online_notice(from, from + 119, {}),
              (std::vector<std::string>{"hostvigil was offline from " + at(from) + " to " +
                                        at(from + 119) + " (1 min)"}));
    EXPECT_EQ(back_online_notice(from, from + 3600, {"db1", "10.0.0.9"}),
              (std::vector<std::string>{
                  "hostvigil was offline from " + at(from) + " to " + at(from + 3600) + " (60 min)",
                  "Still down from before: db1, 10.0.0.9"}));
    // A clock set back gives no negative span.
    EXPECT_EQ(back_online_notice(from, from - 600, {})[0],
              "hostvigil was offline from " + at(from) + " to " + at(from - 600) + " (0 min)");
}

}  // namespace
}  // namespace hv
