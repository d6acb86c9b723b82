/*
 * Tests carry_hosts and describe_reload. table_of sets only host texts, so every other field
 * starts at its default. The tests check the index mapping and counts, which fields carry over and
 * which come from the fresh table, how equal texts are matched, and the exact wording of the
 * change line.
 */
#include "state/reload_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hv::state {
namespace {

// hosts[i] becomes host i + 1, because the tables are 1-based.
std::unique_ptr<HostTable> table_of(const std::vector<const char*>& hosts) {
    auto table = std::make_unique<HostTable>();
    for (std::size_t i = 0; i < hosts.size(); ++i)
        table->at(static_cast<int>(i) + 1).host.assign(hosts[i]);
    return table;
}

// Keys running: (a,1), (b,1), (a,2), (c,1); fresh: (a,1), (d,1), (c,1). So host 1 maps to 1 and
// host 4 to 3, while b and the second a map to 0. That gives removed 2, added 3 - (4 - 2) = 1, and
// changed 2 (c's alertcount and a's quality).
TEST(ReloadPlan, KeptHostsCarryTheirStateRemovedOnesAreGoneNewOnesStartFresh) {
    // Running: a, b, a (second), c. The file now says a, d, c: the second "a" and b are gone.
    auto running = table_of({"a", "b", "a", "c"});
    running->at(1).fail_count = 3;
    running->at(1).alert_sent = 1;
    running->at(1).last_status.assign("Ping failed a");
    running->at(1).state_since = 1000;
    running->at(2).fail_count = 2;
    running->at(3).fail_count = 5;
    running->at(3).alert_sent = 1;
    running->at(4).name_failed = 1;
    auto fresh = table_of({"a", "d", "c"});
    fresh->at(3).alertcount = 7;            // c's own key changed
    fresh->at(1).quality.recovercount = 2;  // and a's rules
    fresh->at(2).parents[0] = 3;            // d behind c
    fresh->at(2).parent_count = 1;
    fresh->at(3).child_count = 1;

    HostChanges changes = carry_hosts(*running, 4, *fresh, 3);

    EXPECT_EQ(changes.new_index, (std::vector<int>{0, 1, 0, 0, 3}));
    EXPECT_EQ(changes.added, 1);
    EXPECT_EQ(changes.removed, 2);
    EXPECT_EQ(changes.changed, 2);
    struct Row {
        int host;
        int fail_count;
        int alert_sent;
        int name_failed;
        const char* last_status;
    };
    // d is new and keeps its defaults. c gets only name_failed from running host 4. The second
    // "a", with fail count 5 and its alert, is dropped rather than merged into the first.
    for (const Row& row :
         {Row{1, 3, 1, 0, "Ping failed a"}, Row{2, 0, 0, 0, ""}, Row{3, 0, 0, 1, ""}}) {
        const HostRecord& record = fresh->at(row.host);
        SCOPED_TRACE(std::string(record.host.view()));
        EXPECT_EQ(record.fail_count, row.fail_count);
        EXPECT_EQ(record.alert_sent, row.alert_sent);
        EXPECT_EQ(record.name_failed, row.name_failed);
        EXPECT_EQ(std::string(record.last_status.view()), row.last_status);
    }
    // state_since arrives through capture_hosts and restore_hosts, not through the direct copy.
    EXPECT_EQ(fresh->at(1).state_since, 1000);
    // The configuration and the links come from the file just read.
    EXPECT_EQ(fresh->at(3).alertcount, 7);
    EXPECT_EQ(fresh->at(3).child_count, 1);
    EXPECT_EQ(fresh->at(2).parent_count, 1);
    EXPECT_EQ(fresh->at(2).parents[0], 3);
}

// Running (x,1), (x,2) against fresh (x,1), (y,1), (x,2), (x,3): running host 2 lands on fresh
// host 3 with fail count 2, and the third x is new with 0.
TEST(ReloadPlan, SecondOfTwoEqualTextsIsTheOneAddedOrRemoved) {
    auto running = table_of({"x", "x"});
    running->at(1).fail_count = 1;
    running->at(2).fail_count = 2;
    auto three = table_of({"x", "y", "x", "x"});
    HostChanges grown = carry_hosts(*running, 2, *three, 4);
    EXPECT_EQ(grown.new_index, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(grown.added, 2);
    EXPECT_EQ(three->at(3).fail_count, 2);
    EXPECT_EQ(three->at(4).fail_count, 0);

    auto one = table_of({"x"});
    // With one x left, (x,2) has no match and is removed, while host 1 keeps its fail count of 1.
    HostChanges shrunk = carry_hosts(*running, 2, *one, 1);
    EXPECT_EQ(shrunk.new_index, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(shrunk.removed, 1);
    EXPECT_EQ(one->at(1).fail_count, 1);
}

// A host's own reminder period and maintenance windows are its keys too: a reload that changes
// only them is no "no change".
TEST(ReloadPlan, RemindersAndWindowsOfAHostAreItsKeys) {
    // Pass 0 changes only remind_minutes and pass 1 only the maintenance window count; each alone
    // must count as one changed host.
    for (int key = 0; key < 2; ++key) {
        auto running = table_of({"x"});
        auto fresh = table_of({"x"});
        if (key == 0)
            fresh->at(1).remind_minutes = 30;
        else
            fresh->at(1).maintenance.count = 1;
        EXPECT_EQ(carry_hosts(*running, 1, *fresh, 1).changed, 1) << key;
    }
}

// Settings not set here keep their defaults, which the expected lines show as workers 2, schedule
// batch and group_seconds 0.
TEST(ReloadPlan, ChangeLine) {
    MonitorSettings before;
    before.interval = 30;
    before.instance_name.assign("station");
    HostChanges none;
    HostChanges some;
    some.added = 1;
    some.removed = 2;
    MonitorSettings faster = before;
    faster.interval = 15;
    MonitorSettings other = before;
    other.schedule = RoundSchedule::window;
    other.status_page.assign("status.html");
    other.workers = 5;
    MonitorSettings muted = before;
    muted.group_seconds = 10;
    muted.uplinks[0].assign("192.0.2.1");
    muted.uplink_count = 1;
    muted.maintenance.count = 1;
    // The third case sets schedule before workers, yet the line lists workers first, following the
    // order in describe_reload.
    struct Case {
        const MonitorSettings& after;
        const HostChanges& hosts;
        bool alerts;
        const char* line;
    } cases[] = {
        {before, none, false, "reload: no change"},
        {faster, some, false, "reload: 1 host added, 2 hosts removed, interval 30 -> 15"},
        {other, none, true,
         "reload: workers 2 -> 5, schedule batch -> window, status_page (none) -> status.html, "
         "alert settings changed"},
        {muted, none, false, "reload: group_seconds 0 -> 10, uplinks changed, maintenance changed"},
    };
    // Every case compares against the same `before` settings.
    for (const Case& c : cases)
        EXPECT_EQ(describe_reload(before, c.after, c.hosts, c.alerts), c.line);
}

}  // namespace
}  // namespace hv::state
