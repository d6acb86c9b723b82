/*
 * Checks unreachable_behind on small host tables built from parent lists and a string of last
 * results, and checks behind_sentence's wording and cut. table_of numbers the hosts from 1, gives
 * each one parent list, and records one result per host. The result is up for 'U' and down
 * otherwise, so a 'D' host's last check reads as failed.
 */
#include "policy/parents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hv {
namespace {

// Hosts 1..n; `parents[i]` lists the parents of host i + 1; `failed[i]` its last result.
std::unique_ptr<HostTable> table_of(const std::vector<std::vector<int>>& parents,
                                    const std::string& failed) {
    auto table = std::make_unique<HostTable>();
    for (std::size_t i = 0; i < parents.size(); ++i) {
        // Host numbers start at 1, matching the 1 to host_count loop of unreachable_behind.
        HostRecord& record = table->at(static_cast<int>(i) + 1);
        record.host.assign("h" + std::to_string(i + 1));
        // Each parent is stored at the next slot, and parent_count ends as the list's length.
        for (int parent : parents[i])
            record.parents[static_cast<std::size_t>(record.parent_count++)] =
                static_cast<std::int16_t>(parent);
        // One recorded result is enough for last_check_failed: 'U' records up, any other letter
        // records a failure.
        record.history.record(failed[i] == 'U', HostCondition::up, 1000);
    }
    return table;
}

TEST(UnreachableBehind, FollowsChainsOfFailedHostsOnly) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> parents;
        std::string failed;  ///< 'D' failed, 'U' answered, per host
        int parent;
        std::vector<int> want;
    };
    // In "chain cut by an answering middle host", h2 answered and is not marked, so h3, which
    // names only h2, is never reached. In "first of two parents still answers", h3 names the
    // failed h2, but h1 answers.
    const std::vector<Case> cases = {
        {"children listed in host order, before and after the parent",
         {{2}, {}, {2}, {2}},
         "DDDD",
         2,
         {1, 3, 4}},
        {"a child that answered is not behind", {{}, {1}, {1}}, "DUD", 1, {3}},
        {"chain a -> b -> c", {{}, {1}, {2}}, "DDD", 1, {2, 3}},
        {"chain cut by an answering middle host", {{}, {1}, {2}}, "DUD", 1, {}},
        {"second parent still answers", {{}, {}, {1, 2}}, "DUD", 1, {}},
        {"both parents down", {{}, {}, {1, 2}}, "DDD", 1, {3}},
        {"unrelated failing host", {{}, {}}, "DD", 1, {}},
        {"chain listed child-first: h1 -> h2 -> h3 -> h4",
         {{2}, {3}, {4}, {}},
         "DDDD",
         4,
         {1, 2, 3}},
        {"first of two parents still answers", {{}, {}, {1, 2}}, "UDD", 2, {}},
    };
    for (const Case& c : cases) {
        auto table = table_of(c.parents, c.failed);
        // The host count is the number of parent lists, so every built host is scanned.
        EXPECT_EQ(unreachable_behind(*table, static_cast<int>(c.parents.size()), c.parent), c.want)
            << c.name;
    }
}

TEST(BehindSentence, CountsAndCutsAfterTwentyNames) {
    EXPECT_EQ(behind_sentence({}), "");
    EXPECT_EQ(behind_sentence({"db1"}), "1 host behind it is unreachable: db1");
    EXPECT_EQ(behind_sentence({"a", "b"}), "2 hosts behind it are unreachable: a, b");
    std::vector<std::string> many;
    for (int i = 1; i <= 23; ++i)
        many.push_back("n" + std::to_string(i));
    const std::string text = behind_sentence(many);
    // rfind at position 0 returning 0 checks that the text starts with the count and the first
    // names.
    EXPECT_EQ(text.rfind("23 hosts behind it are unreachable: n1, n2, ", 0), 0u) << text;
    // The twentieth name is followed by " and 3 more" with no comma.
    EXPECT_NE(text.find(", n20 and 3 more"), std::string::npos) << text;
    // No name past the twentieth appears.
    EXPECT_EQ(text.find("n21"), std::string::npos) << text;
}

}  // namespace
}  // namespace hv
