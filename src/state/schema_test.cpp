/*
 * Checks sanitize on a state file read through from_json at a fixed `now`, and checks a to_json
 * and from_json round trip of fields that are written only when set.
 */
#include "state/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::state {
namespace {

// A fixed `now` keeps every time check the same on each run.
constexpr std::int64_t kNow = 1765000000;  // 2025-12-06

// A state file whose values the reader takes but that are not sane now: each is reset to its
// default (a notice's queue time to now) with a line naming it, and the sane ones are kept.
TEST(StateSchema, ValuesOutsideTheirSaneRangeAreResetAndNamed) {
    // Traced against now: last_round (10 s back), alert_time (one day back), recovering (2, at
    // most 100) and hold_until (one day ahead) are sane. offline_since 1 is over 632448000 s back.
    // state_since is 315000000 s ahead. reminders is above 632448000, quality_run is above 100,
    // and next_try is far ahead. fail_count has no sane rule, so its top value stays.
    const std::string text = R"({"version": 1, "saved_at": 9223372036854775807,
        "last_round": 1764999990, "offline_since": 1,
        "sends": {"email": {"ok": 9223372036854775807, "failed": 2}},
        "pending": [{"channel": "email", "kind": "heartbeat", "text": "alive", "first_queued": 5,
                     "attempts": 3, "next_try": 1765000030}],
        "hosts": [{"host": "db1", "occurrence": 300, "fail_count": 2147483647,
                   "alert_outstanding": true, "state_since": 2080000000,
                   "last_check": 1764999999, "alert_time": 1764913600,
                   "reminders": 2147483647, "last_reminder": 1765000000, "quality_run": 5000,
                   "recovering": 2,
                   "pending": [{"channel": "telegram", "kind": "alert", "text": "down",
                                "first_queued": 1764999000, "attempts": 2147483647,
                                "next_try": 9223372036854775000,
                                "hold_until": 1765086400}]}]})";
    Snapshot snapshot;
    std::string reason;
    ASSERT_TRUE(from_json(text, snapshot, reason)) << reason;
    // Notes come in the order the fields are checked: snapshot fields, sends, top-level notices,
    // then each host's fields in table order, then that host's notices.
    const std::vector<std::string> notes = sanitize(snapshot, kNow);
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "state: \"saved_at\" 9223372036854775807 is out of its sane range; reset",
                  "state: \"offline_since\" 1 is out of its sane range; reset",
                  "sends: \"email\" 9223372036854775807 is out of its sane range; reset",
                  "pending notice (heartbeat): \"first_queued\" 5 is out of its sane range; reset",
                  "host db1: \"occurrence\" 300 is out of its sane range; reset",
                  "host db1: \"state_since\" 2080000000 is out of its sane range; reset",
                  "host db1: \"reminders\" 2147483647 is out of its sane range; reset",
                  "host db1: \"quality_run\" 5000 is out of its sane range; reset",
                  "pending notice of db1 (alert): \"attempts\" 2147483647 is out of its sane "
                  "range; reset",
                  "pending notice of db1 (alert): \"next_try\" 9223372036854775000 is out of its "
                  "sane range; reset",
              }));
    EXPECT_EQ(snapshot.saved_at, 0);
    EXPECT_EQ(snapshot.last_round, 1764999990);
    EXPECT_EQ(snapshot.offline_since, 0);
    EXPECT_EQ(snapshot.sends[0].ok, 0);
    EXPECT_EQ(snapshot.sends[0].failed, 2);
    // first_queued is reset to now rather than 0, because its field has reset_to_now.
    EXPECT_EQ(snapshot.pending[0].first_queued, kNow);
    EXPECT_EQ(snapshot.pending[0].next_try, 1765000030);
    const HostState& host = snapshot.hosts[0];
    EXPECT_EQ(host.occurrence, 1);
    EXPECT_EQ(host.fail_count, 2147483647);  // a count stays at the top instead of overflowing
    EXPECT_EQ(host.state_since, 0);
    EXPECT_EQ(host.alert_time, 1764913600);
    EXPECT_EQ(host.reminders, 0);
    EXPECT_EQ(host.quality_run, 0);
    EXPECT_EQ(host.recovering, 2);
    EXPECT_EQ(host.pending[0].attempts, 0);
    EXPECT_EQ(host.pending[0].next_try, 0);
    EXPECT_EQ(host.pending[0].hold_until, 1765086400);
}

// The held-back marks of the silence stage are written only while set and read back.
TEST(StateSchema, HeldMarksAreWrittenOnlyWhenSet) {
    // Host a has both held marks set and host b has neither, so exactly two "_held" keys in the
    // text means b's were left out.
    Snapshot snapshot;
    snapshot.hosts.resize(2);
    snapshot.hosts[0].host = "a";
    snapshot.hosts[0].flapping_held = true;
    snapshot.hosts[0].degraded_held = true;
    snapshot.hosts[1].host = "b";
    const std::string text = to_json(snapshot);
    std::size_t marks = 0;
    // Searching again from at + 1 counts each occurrence once.
    for (std::size_t at = text.find("_held"); at != std::string::npos;
         at = text.find("_held", at + 1))
        ++marks;
    EXPECT_EQ(marks, 2u) << text;
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(text, back, reason)) << reason;
    EXPECT_TRUE(back.hosts[0].flapping_held && back.hosts[0].degraded_held);
    EXPECT_FALSE(back.hosts[1].flapping_held || back.hosts[1].degraded_held);
}

}  // namespace
}  // namespace hv::state
