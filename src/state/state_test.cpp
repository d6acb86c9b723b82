/*
 * Tests for the state file. A fresh sample snapshot goes through to_json and from_json and is
 * compared field by field. Hand-written texts show which keys may be missing and which damaged
 * values are refused, with the key named in the reason. A scratch directory is used to test
 * load_state, save_state and StateStore on disk. The host mapping tests go from a HostTable
 * through capture_hosts, the file text and restore_hosts, and check what a restart keeps. sample()
 * builds a new snapshot on each call, so a test can change its copy without affecting the others.
 */
#include "state/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/instance.h"
#include "scratch.h"
#include "state/host_state.h"
#include "state/store.h"

namespace hv::state {
namespace {

namespace fs = std::filesystem;

// Sets only the six fields it takes; every other member keeps PendingNotice's default. Because
// write_fields skips optional fields that equal a fresh record's, a notice made here writes no
// route, hold, path, quiet, resolved or chat_id key unless a test sets one afterwards.
PendingNotice pending_notice(Channel channel, NoticeKind kind, const std::string& text,
                             std::int64_t first_queued, std::int32_t attempts,
                             std::int64_t next_try) {
    PendingNotice notice;
    notice.channel = channel;
    notice.kind = kind;
    notice.text = text;
    notice.first_queued = first_queued;
    notice.attempts = attempts;
    notice.next_try = next_try;
    return notice;
}

// Several tests depend on this exact content. Host 0 has exactly two notices, only its second
// notice has a hold, and nothing writes a route, path, quiet, resolved or reminder key. Adding
// fields here can break the tests that look for the absence of a key in the text.
Snapshot sample() {
    Snapshot snapshot;
    HostState db;
    db.host = "db1";
    db.fail_count = 1;
    db.alert_outstanding = true;
    db.state_since = 1765000000;
    db.last_check = 1765000300;
    db.last_result = "Ping Timeout... db1 received=0/3 (alert already sent)";
    db.pending.push_back(pending_notice(Channel::email, NoticeKind::alert,
                                        "2026-12-10 10:00:00 down", 1765000100, 2, 1765000400));
    // Only the first notice gets an id and the second keeps the default, so the round trip shows
    // that the id is kept per notice.
    db.pending.back().id = "6932a0c4.1f4.0badcafe";
    // This is the only notice in the sample with a hold. HoldForGroupingIsKeptOnlyWhereSet relies
    // on finding exactly one "hold_until" in the whole text.
    db.pending.push_back(
        pending_notice(Channel::telegram, NoticeKind::recovery, "back", 1765000200, 0, 1765000200));
    db.pending.back().hold_until = 1765000230;  // held for grouping
    // The instance's heartbeat, an e-mail with its own recipients and body.
    snapshot.pending.push_back(
        pending_notice(Channel::email, NoticeKind::heartbeat, "alive", 1765000000, 1, 1765000030));
    // The body spans several lines. In the file a line break inside a string is written escaped,
    // so the body stays on one line of JSON, and to_json's search for the "hosts" slot cannot
    // match inside it.
    snapshot.pending.back().body = "hostvigil is up\nTargets: 2\n";
    // Recipients are set but the audience stays ordinary, so pending_json writes no "route" key.
    // RouteIsKeptAndOlderFilesTellItByTheRecipients expects the sample text to contain none.
    snapshot.pending.back().recipients = "alive@example.org";
    // The monitor's own link is away, and the notice of an earlier outage is still queued.
    snapshot.offline_since = 1765000250;
    snapshot.pending.push_back(pending_notice(Channel::teams, NoticeKind::offline,
                                              "hostvigil was offline", 1765000010, 0, 1765000010));
    HostState twin;
    twin.host = "db1";
    twin.occurrence = 2;
    twin.last_result = "Ping OK db1 received=3/3";
    // The header documents "unreachable" as written only when true, so the key should appear for
    // this second host alone.
    twin.unreachable = true;
    // Both records share the text "db1" and differ only by occurrence 1 and 2. The restore test
    // uses this to check matching by text and occurrence; the order here is the order in the file.
    snapshot.hosts = {db, twin};
    return snapshot;
}

// Compares notices by position, so a reader must keep the queue order. Audience, quiet, resolved
// and chat_id are not compared here; their own tests check them. ASSERT_EQ returns from this
// helper only, and the calling test goes on.
void expect_same_notices(const std::vector<PendingNotice>& x, const std::vector<PendingNotice>& y) {
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t j = 0; j < x.size(); ++j) {
        EXPECT_EQ(x[j].channel, y[j].channel);
        EXPECT_EQ(x[j].kind, y[j].kind);
        EXPECT_EQ(x[j].text, y[j].text);
        EXPECT_EQ(x[j].first_queued, y[j].first_queued);
        EXPECT_EQ(x[j].attempts, y[j].attempts);
        EXPECT_EQ(x[j].next_try, y[j].next_try);
        EXPECT_EQ(x[j].id, y[j].id);
        EXPECT_EQ(x[j].body, y[j].body);
        EXPECT_EQ(x[j].recipients, y[j].recipients);
        EXPECT_EQ(x[j].hold_until, y[j].hold_until);
        EXPECT_EQ(x[j].path, y[j].path);
    }
}

// Checks only the instance's offline time, its notices and the host fields set by sample().
// History, quality and report fields are covered by the later tests.
void expect_same(const Snapshot& a, const Snapshot& b) {
    EXPECT_EQ(a.offline_since, b.offline_since);
    expect_same_notices(a.pending, b.pending);
    ASSERT_EQ(a.hosts.size(), b.hosts.size());
    for (std::size_t i = 0; i < a.hosts.size(); ++i) {
        const HostState& x = a.hosts[i];
        const HostState& y = b.hosts[i];
        EXPECT_EQ(x.host, y.host);
        EXPECT_EQ(x.occurrence, y.occurrence);
        EXPECT_EQ(x.fail_count, y.fail_count);
        EXPECT_EQ(x.alert_outstanding, y.alert_outstanding);
        EXPECT_EQ(x.unreachable, y.unreachable);
        EXPECT_EQ(x.state_since, y.state_since);
        EXPECT_EQ(x.last_check, y.last_check);
        EXPECT_EQ(x.last_result, y.last_result);
        expect_same_notices(x.pending, y.pending);
    }
}

// Each sample() call builds a new snapshot, so the expected value and the one written are separate
// objects with the same content.
TEST(StateFile, WrittenTextReadsBackTheSame) {
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(sample()), back, reason)) << reason;
    expect_same(sample(), back);
}

// The quiet and resolved marks are written for a notice held through quiet hours only, and
// read back with it.
TEST(StateFile, QuietMarkIsKeptOnlyWhereSet) {
    // Starts from the sample, where no notice has either mark, then sets both on one notice.
    Snapshot snapshot = sample();
    const std::string plain = to_json(snapshot);
    // A plain text search over the whole file: the key must not appear anywhere for unmarked
    // notices.
    EXPECT_EQ(plain.find("\"quiet\""), std::string::npos);
    EXPECT_EQ(plain.find("\"resolved\""), std::string::npos);
    PendingNotice& held = snapshot.hosts.at(0).pending.at(0);
    // The hold is set together with the marks, matching a notice held through quiet hours.
    held.hold_until = 1765030000;
    held.quiet = true;
    held.resolved = true;
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(snapshot), back, reason)) << reason;
    EXPECT_TRUE(back.hosts.at(0).pending.at(0).quiet);
    EXPECT_TRUE(back.hosts.at(0).pending.at(0).resolved);
    EXPECT_EQ(back.hosts.at(0).pending.at(0).hold_until, 1765030000);
    // The second notice in the same queue stays unmarked, showing the marks are stored per notice
    // and not per host.
    EXPECT_FALSE(back.hosts.at(0).pending.at(1).quiet);
    EXPECT_FALSE(back.hosts.at(0).pending.at(1).resolved);
}

// An alert's path line is written only when it has one, and read back with it.
TEST(StateFile, PathLineIsKeptOnlyWhereSet) {
    // Same pattern as the quiet test: absent in the sample's text, present after it is set,
    // default empty on the other notice.
    Snapshot snapshot = sample();
    EXPECT_EQ(to_json(snapshot).find("\"path\""), std::string::npos);
    snapshot.hosts.at(0).pending.at(0).path = "Path: last answering hop 3 (10.0.0.1) of 15";
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(snapshot), back, reason)) << reason;
    EXPECT_EQ(back.hosts.at(0).pending.at(0).path, "Path: last answering hop 3 (10.0.0.1) of 15");
    EXPECT_EQ(back.hosts.at(0).pending.at(1).path, "");
}

// A notice's route is kept; a file written before routes were tells it by the recipients.
TEST(StateFile, RouteIsKeptAndOlderFilesTellItByTheRecipients) {
    // The sample writes no route because every notice's audience is ordinary.
    Snapshot snapshot = sample();
    EXPECT_EQ(to_json(snapshot).find("\"route\""), std::string::npos);
    PendingNotice& escalation = snapshot.hosts.at(0).pending.at(0);
    // Giving this host notice recipients and the escalation audience makes pending_json write
    // "route": "escalation".
    escalation.recipients = "boss@example.org";
    escalation.audience = Audience::escalation;
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(snapshot), back, reason)) << reason;
    EXPECT_EQ(back.hosts.at(0).pending.at(0).audience, Audience::escalation);
    EXPECT_EQ(back.hosts.at(0).pending.at(1).audience, Audience::ordinary);
    // The route key is removed from the text to imitate a file written before routes existed. With
    // default sorted keys, "route" is followed by "text", so the trailing comma is part of the
    // removed piece and the result stays valid JSON.
    std::string older = to_json(snapshot);
    const std::string route = "\"route\": \"escalation\",";
    ASSERT_NE(older.find(route), std::string::npos) << older;
    older.erase(older.find(route), route.size());
    // With no "route" key, read_route falls back to audience_by_recipients. A notice with its own
    // recipients must come back as escalation.
    ASSERT_TRUE(from_json(older, back, reason)) << reason;
    EXPECT_EQ(back.hosts.at(0).pending.at(0).audience, Audience::escalation);
}

TEST(StateFile, UnknownKeysAndMissingOptionalFieldsAreAccepted) {
    // "written_by", "rtt_history" and "availability" are keys the reader does not know and skips.
    // Every host field except "host" is missing and keeps its HostState default, for example
    // occurrence 1.
    const char* text = R"({"version": 1, "written_by": "a later release",
        "hosts": [{"host": "web", "rtt_history": [1, 2, 3], "availability": {"x": 1}}]})";
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(text, back, reason)) << reason;
    ASSERT_EQ(back.hosts.size(), 1u);
    EXPECT_EQ(back.hosts[0].host, "web");
    EXPECT_EQ(back.hosts[0].occurrence, 1);
    EXPECT_EQ(back.hosts[0].fail_count, 0);
    EXPECT_FALSE(back.hosts[0].alert_outstanding);
}

// The marks of an outstanding alert's reminders, and a reminder to another Telegram chat, read
// back; a host and a notice without them are written without their keys, as before.
TEST(StateFile, ReminderMarksReadBackAndAreWrittenOnlyWhenSet) {
    // All the reminder marks are set on host 0, together with a reminder notice to a Telegram
    // chat.
    Snapshot snapshot = sample();
    HostState& db = snapshot.hosts[0];
    db.alert_time = 1765000100;
    db.alert_text = "Ping Timeout... db1 received=0/3 count 3/3";
    db.reminders = 2;
    db.last_reminder = 1765001300;
    db.escalated = true;
    db.pending.push_back(pending_notice(Channel::telegram, NoticeKind::reminder, "still down",
                                        1765001300, 0, 1765001300));
    // chat_id is set on this notice only; it must come back on the third notice in the queue.
    db.pending.back().chat_id = "-100123";
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(snapshot), back, reason)) << reason;
    const HostState& got = back.hosts[0];
    EXPECT_EQ(got.alert_time, db.alert_time);
    EXPECT_EQ(got.alert_text, db.alert_text);
    EXPECT_EQ(got.reminders, 2);
    EXPECT_EQ(got.last_reminder, db.last_reminder);
    EXPECT_TRUE(got.escalated);
    ASSERT_EQ(got.pending.size(), 3u);
    EXPECT_EQ(got.pending[2].kind, NoticeKind::reminder);
    EXPECT_EQ(got.pending[2].chat_id, "-100123");

    // A substring search over the sample's whole text. "reminder" also catches the kind key of a
    // reminder notice, and no sample text contains any of these words.
    const std::string plain = to_json(sample());
    for (const char* key : {"alert_time", "alert_text", "reminders", "last_reminder", "escalated",
                            "chat_id", "reminder"})
        EXPECT_EQ(plain.find(key), std::string::npos) << key;
    // -1 is below the field's low bound. The reason is built by FieldReader::fail as the "host:"
    // prefix, the quoted key, then the problem, so it must match exactly.
    EXPECT_FALSE(
        from_json(R"({"version": 1, "hosts": [{"host": "a", "reminders": -1}]})", back, reason));
    EXPECT_EQ(reason, "host: \"reminders\" is out of range");
}

// The hold is written for a held notice only, so a file written without grouping is the same as
// before, and a file written before the hold existed reads as holding nothing.
TEST(StateFile, HoldForGroupingIsKeptOnlyWhereSet) {
    // find and rfind return the same position only when the key occurs once, at the held notice's
    // value 1765000230.
    const std::string text = to_json(sample());
    EXPECT_EQ(text.find("\"hold_until\": 1765000230"), text.rfind("\"hold_until\""));
    EXPECT_NE(text.find("\"hold_until\""), std::string::npos);
    // A notice without "hold_until", "attempts" or "next_try" must read with those at their
    // defaults, the hold at 0.
    const char* old = R"({"version": 1, "hosts": [{"host": "a", "pending": [
        {"channel": "email", "kind": "alert", "text": "t", "first_queued": 5}]}]})";
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(old, back, reason)) << reason;
    ASSERT_EQ(back.hosts.at(0).pending.size(), 1u);
    EXPECT_EQ(back.hosts[0].pending[0].hold_until, 0);
}

// The hosts are turned into text one at a time and set into the document: the result must be
// what printing the whole document at once gives, down to the last space.
TEST(StateFile, TextIsTheWholeDocumentPrettyPrinted) {
    // Fills the parts to_json writes only when present: an hour entry, a round-trip list with the
    // -1 "no reply" value, a window, and a host text that is not UTF-8, so "host_bytes" and a
    // replaced "host" are both written.
    Snapshot full = sample();
    full.hosts[0].hours = {{490277, 4, 2}};
    full.hosts[0].recent_rtt_us = {50, -1, 900000};
    // "\xff" cannot start a UTF-8 sequence. pretty() replaces it and host_json adds the hex bytes,
    // which puts a key into the spliced host text.
    full.hosts[1].host = "bad\xff";
    full.hosts[1].window = "FUF";
    // An empty snapshot takes to_json's early return, which gives the outer document plus a
    // newline, with no splicing.
    Snapshot empty;
    for (const Snapshot* snapshot : {&full, &empty}) {
        const std::string text = to_json(*snapshot);
        const nlohmann::json whole = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(whole.is_discarded()) << text;
        // Parsing and dumping again gives sorted keys and two-space indents. Equality shows the
        // hosts spliced into the "hosts" slot are indented and separated exactly as dump(2) would
        // print them.
        EXPECT_EQ(whole.dump(2) + "\n", text);
        EXPECT_EQ(whole.at("hosts").size(), snapshot->hosts.size());
    }
    // Made in a buffer of its final size, not grown (and copied) on the way.
    const std::string text = to_json(full);
    // Holds only if the size that to_json adds up before reserving equals the final length. Any
    // change to the pieces appended, such as separators, indents or the closing bracket, must
    // change that sum as well.
    EXPECT_EQ(text.capacity(), text.size());
}

// Writing must not fail on stray bytes. Only the first byte is checked, and "h" is the same
// whether the reader took the replaced "host" or the exact "host_bytes".
TEST(StateFile, TextThatIsNotUtf8IsWrittenReplaced) {
    Snapshot snapshot;
    snapshot.hosts.push_back(HostState{});
    snapshot.hosts[0].host = "h\xff\xfe";
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(snapshot), back, reason)) << reason;
    EXPECT_EQ(back.hosts[0].host.substr(0, 1), "h");
}

// A host text from a configuration saved in Latin-1 is kept byte for byte, so its outstanding
// alert and its undelivered notice find their host again after a restart, while "host" shows
// it as valid UTF-8. A UTF-8 host text writes no extra key: its record reads as it always did.
TEST(StateFile, HostTextThatIsNotUtf8KeepsItsStateAcrossARestart) {
    // Slots 2 and 3 hold the same name in two encodings. Only slot 2 gets an alert and failures,
    // so a byte-exact match is needed to give them to the right host.
    HostTable table;
    table.at(1).host.assign("db1");
    table.at(2).host.assign("n\xe4s");
    table.at(3).host.assign("n\xc3\xa4s");  // the same name in UTF-8 is another host
    table.at(2).alert_sent = 1;
    table.at(2).fail_count = 3;
    // capture_hosts turns the first three slots into records; the test takes hosts[1] to be slot
    // 2.
    Snapshot snapshot = capture_hosts(table, 3);
    snapshot.hosts[1].pending.push_back(pending_notice(
        Channel::email, NoticeKind::alert, "2026-12-10 10:00:00 n\xe4s down", 1765000100, 1, 0));
    const std::string text = to_json(snapshot);

    const nlohmann::json document = nlohmann::json::parse(text);
    const nlohmann::json& latin = document["hosts"][1];
    // "\xef\xbf\xbd" is U+FFFD in UTF-8, standing for the single stray byte "\xe4", so "host" is
    // valid UTF-8 for other readers.
    EXPECT_EQ(latin.value("host", ""), "n\xef\xbf\xbds");
    EXPECT_EQ(latin.value("host_bytes", ""), "6ee473");
    // Both UTF-8 host texts, "db1" and the UTF-8 spelling, write no extra key.
    for (int i : {0, 2})
        EXPECT_FALSE(document["hosts"][i].contains("host_bytes")) << i;

    // A new table with the same host texts, as the configuration gives them at the next start.
    HostTable fresh;
    for (int i = 1; i <= 3; ++i)
        fresh.at(i).host.assign(table.at(i).host.view());
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(text, back, reason)) << reason;
    std::vector<HostState> dropped;
    // Every saved record must find its host; an empty dropped list shows that the Latin-1 record
    // matched through its exact bytes.
    auto pending = restore_hosts(fresh, 3, std::move(back), &dropped);
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(fresh.at(2).alert_sent, 1);
    EXPECT_EQ(fresh.at(2).fail_count, 3);
    // The UTF-8 host with the same visible name gets nothing from the Latin-1 record.
    EXPECT_EQ(fresh.at(3).alert_sent, 0);
    // The returned queues are indexed by slot; index 2 is the Latin-1 host's.
    ASSERT_EQ(pending[2].size(), 1u);
    EXPECT_EQ(pending[2][0].kind, NoticeKind::alert);
    EXPECT_EQ(pending[2][0].attempts, 1);
}

// "host_bytes" is taken over "host"; a value that is not pairs of hex digits is refused like
// any other damaged value.
TEST(StateFile, HostBytesAreReadExactlyOrRefused) {
    struct Case {
        const char* name;
        const char* bytes;  // the JSON value of "host_bytes"
        const char* host;   // what it reads as; nullptr: refused
    };
    // Uppercase digits are accepted. An odd count, a non-hex digit, an empty text and any value
    // that is not a string are refused: get_ptr gives nullptr for a number, a list or null.
    const Case cases[] = {
        {"lowercase", "\"6ee473\"", "n\xe4s"},
        {"uppercase", "\"6EE473\"", "n\xe4s"},
        {"odd length", "\"6ee47\"", nullptr},
        {"not hex", "\"6eg473\"", nullptr},
        {"empty", "\"\"", nullptr},
        {"a number", "6", nullptr},
        {"a list", "[110, 228, 115]", nullptr},
        {"null", "null", nullptr},
    };
    for (const Case& c : cases) {
        // The "host" value differs from what the bytes decode to, so a passing case shows that
        // read_host_bytes replaced it.
        const std::string text = std::string(R"({"version": 1, "hosts": [{"host": "n?s", )") +
                                 R"("host_bytes": )" + c.bytes + "}]}";
        Snapshot back;
        std::string reason;
        if (c.host == nullptr) {
            EXPECT_FALSE(from_json(text, back, reason)) << c.name;
            // Every refusal names "host_bytes", because read_host_bytes writes the same reason for
            // a non-string and for bad digits.
            EXPECT_NE(reason.find("host_bytes"), std::string::npos) << c.name << ": " << reason;
            continue;
        }
        ASSERT_TRUE(from_json(text, back, reason)) << c.name << ": " << reason;
        EXPECT_EQ(back.hosts.at(0).host, c.host) << c.name;
    }
}

TEST(StateFile, DamagedContentIsRejectedWithAReason) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason_part;
    };
    // reason_part only has to appear somewhere in the reason. Notable cases: 18446744073709551615
    // hits the check for unsigned values above the int64 maximum; occurrence 0 is below that
    // field's low bound; "test" is not a kind that stored_kind_from_key takes, so a test message
    // in a file is refused.
    const Case cases[] = {
        {"random bytes", "\x8f\x01{\xff garbage", "JSON"},
        {"empty", "", "JSON"},
        {"cut short", R"({"version": 1, "hosts": [{"host": "a")", "JSON"},
        {"not an object", "[1, 2]", "object"},
        {"other version", R"({"version": 2, "hosts": []})", "version"},
        {"no version", R"({"hosts": []})", "version"},
        {"version as text", R"({"version": "1", "hosts": []})", "version"},
        {"hosts not a list", R"({"version": 1, "hosts": {}})", "hosts"},
        {"host entry a number", R"({"version": 1, "hosts": [7]})", "host entry"},
        {"host text missing", R"({"version": 1, "hosts": [{"fail_count": 1}]})", "host"},
        {"host text a number", R"({"version": 1, "hosts": [{"host": 5}]})", "host"},
        {"fail count as text", R"({"version": 1, "hosts": [{"host": "a", "fail_count": "3"}]})",
         "fail_count"},
        {"fail count negative", R"({"version": 1, "hosts": [{"host": "a", "fail_count": -1}]})",
         "fail_count"},
        {"fail count fraction", R"({"version": 1, "hosts": [{"host": "a", "fail_count": 1.5}]})",
         "fail_count"},
        {"fail count too big",
         R"({"version": 1, "hosts": [{"host": "a", "fail_count": 99999999999}]})", "fail_count"},
        {"time beyond 64 bits",
         R"({"version": 1, "hosts": [{"host": "a", "last_check": 18446744073709551615}]})",
         "last_check"},
        {"alert flag as number",
         R"({"version": 1, "hosts": [{"host": "a", "alert_outstanding": 1}]})",
         "alert_outstanding"},
        {"unreachable flag as text",
         R"({"version": 1, "hosts": [{"host": "a", "unreachable": "yes"}]})", "unreachable"},
        {"occurrence zero", R"({"version": 1, "hosts": [{"host": "a", "occurrence": 0}]})",
         "occurrence"},
        {"pending not a list", R"({"version": 1, "hosts": [{"host": "a", "pending": {}}]})",
         "pending"},
        {"unknown channel", R"({"version": 1, "hosts": [{"host": "a", "pending": [
            {"channel": "fax", "kind": "alert", "text": "t"}]}]})",
         "channel"},
        {"unknown kind", R"({"version": 1, "hosts": [{"host": "a", "pending": [
            {"channel": "email", "kind": "joke", "text": "t"}]}]})",
         "kind"},
        {"instance notices not a list", R"({"version": 1, "hosts": [], "pending": "x"})",
         "pending"},
        {"a test message is never kept", R"({"version": 1, "hosts": [], "pending": [
            {"channel": "email", "kind": "test", "text": "t"}]})",
         "kind"},
        {"offline time negative", R"({"version": 1, "hosts": [], "offline_since": -5})",
         "offline_since"},
        {"notice id not a text", R"({"version": 1, "hosts": [{"host": "a", "pending": [
            {"channel": "email", "kind": "alert", "text": "t", "id": 5}]}]})",
         "id"},
        {"hold not a number", R"({"version": 1, "hosts": [{"host": "a", "pending": [
            {"channel": "email", "kind": "alert", "text": "t", "hold_until": "soon"}]}]})",
         "hold_until"},
        {"hold before the epoch", R"({"version": 1, "hosts": [{"host": "a", "pending": [
            {"channel": "email", "kind": "alert", "text": "t", "hold_until": -1}]}]})",
         "hold_until"},
        {"notice text missing", R"({"version": 1, "hosts": [{"host": "a", "pending": [
            {"channel": "email", "kind": "alert"}]}]})",
         "text"},
    };
    for (const Case& c : cases) {
        Snapshot back;
        // The output is filled before the call, so the test shows that from_json empties it on
        // failure rather than leaving earlier content.
        back.hosts.push_back(HostState{});
        std::string reason;
        EXPECT_FALSE(from_json(c.text, back, reason)) << c.name;
        EXPECT_TRUE(back.hosts.empty()) << c.name;
        EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.name << ": " << reason;
    }
}

class StateFileOnDisk : public ::testing::Test {
  protected:
    // Counts every entry in the scratch directory, so a temporary file left by a save shows up as
    // one entry too many.
    std::size_t files_in_dir() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}));
    }
    test::ScratchDir scratch_{"state"};
    const fs::path dir_ = scratch_.dir();
    const std::string path_ = scratch_.path(kStateFile);
};

TEST_F(StateFileOnDisk, LoadTellsMissingDamagedAndLoadedApart) {
    Snapshot back;
    std::string reason;
    // Nothing exists at the path yet, which is a first start.
    EXPECT_EQ(load_state(path_.c_str(), back, reason), LoadResult::missing);

    // The unnamed ofstream is destroyed at the end of the statement, which flushes and closes the
    // cut-short text before load_state reads it.
    std::ofstream(path_) << "{\"version\": 1, \"hosts\": [";
    EXPECT_EQ(load_state(path_.c_str(), back, reason), LoadResult::ignored);
    EXPECT_TRUE(back.hosts.empty());

    // A real save through replace_file_whole, read back through the whole load path, including
    // sanitize, whose values in the sample are all in range.
    ASSERT_TRUE(save_state(path_.c_str(), sample()));
    EXPECT_EQ(load_state(path_.c_str(), back, reason), LoadResult::loaded);
    expect_same(sample(), back);
    // The temporary file is gone once the new content has its name.
    EXPECT_EQ(files_in_dir(), 1u);
}

// Only a regular file is read or replaced: a directory is told apart, and a link (even to a
// good state file), a pipe or a device is ignored at once, never followed, waited on or
// written through.
TEST_F(StateFileOnDisk, WhatIsNotARegularFileIsNeitherReadNorWritten) {
    // A valid state file elsewhere, so the link case shows that even good content is not read
    // through a link.
    const std::string good = scratch_.write("elsewhere.json", to_json(sample()));
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& good);
        LoadResult load;
    };
    // The POSIX cases are left out on Windows. A pipe must come back as ignored without load_state
    // blocking while opening it.
    const Case cases[] = {
        {"directory", [](const std::string& p, const std::string&) { fs::create_directory(p); },
         LoadResult::directory},
#ifndef _WIN32
        {"link to a state file",
         [](const std::string& p, const std::string& g) { fs::create_symlink(g, p); },
         LoadResult::ignored},
        {"link to a device",
         [](const std::string& p, const std::string&) { fs::create_symlink("/dev/null", p); },
         LoadResult::ignored},
        {"pipe", [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0600); },
         LoadResult::ignored},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(path_, good);
        // The entry's own type, links not followed, is recorded so the test can check that a
        // refused save left the same kind of thing at the path.
        const auto type = fs::symlink_status(path_).type();
        Snapshot back;
        std::string reason;
        EXPECT_EQ(load_state(path_.c_str(), back, reason), c.load) << reason;
        EXPECT_TRUE(back.hosts.empty());
        EXPECT_FALSE(save_state(path_.c_str(), sample()));
        EXPECT_EQ(fs::symlink_status(path_).type(), type);
        // Two entries: the object at the path and elsewhere.json. A third one would be a temporary
        // file the failed save did not remove.
        EXPECT_EQ(files_in_dir(), 2u);  // the thing itself and elsewhere.json: no temporary
        // Clears the path for the next case; each case creates its own object there.
        fs::remove(path_);
    }
    // The target of the link still holds exactly what was written, so nothing was saved through
    // the link.
    std::ifstream in(good, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), to_json(sample()));
}

// A crashed writer leaves its temporary file; the next start removes it, but never one of a
// live process (another instance may be writing there) nor any other file.
TEST_F(StateFileOnDisk, StartRemovesTheTemporariesOfEndedWritersOnly) {
    // Beyond the largest process id Linux hands out; not a valid Windows one either.
    const std::string ended = std::string(kStateFile) + ".4194305-0.tmp";
    // A temporary with this process's id must survive, because a live writer may still be using
    // it.
    const std::string live =
        std::string(kStateFile) + "." + std::to_string(platform::current_pid()) + "-3.tmp";
    // None of these are the state file's temporaries of an ended writer: one belongs to a live
    // process, one has a non-numeric counter, one belongs to another file, and the last does not
    // end in ".tmp". Only the file named `ended` is expected to go.
    const std::vector<std::string> kept = {live, std::string(kStateFile) + ".4194305-x.tmp",
                                           "other.json.4194305-0.tmp",
                                           std::string(kStateFile) + ".old"};
    // A cut-short document, as a crashed writer leaves it.
    scratch_.write(ended, "{\"version\": 1, \"hos");
    for (const std::string& name : kept)
        scratch_.write(name, "x");
    { StateStore store(path_); }
    // The StateStore created and destroyed in the block above must have removed the ended writer's
    // file on start.
    EXPECT_FALSE(fs::exists(dir_ / ended));
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

TEST_F(StateFileOnDisk, StoreWritesTheNewestSnapshotByFlush) {
    // Twenty snapshots are published one after another. After flush, the file must hold the last
    // one, so however the store handles the earlier ones, it must not write an older snapshot
    // after a newer one.
    StateStore store(path_);
    for (int i = 0; i < 20; ++i) {
        Snapshot snapshot;
        snapshot.hosts.push_back(HostState{});
        snapshot.hosts[0].host = "h";
        snapshot.hosts[0].fail_count = i;
        store.publish(std::move(snapshot));
    }
    store.flush();
    Snapshot back;
    std::string reason;
    ASSERT_EQ(load_state(path_.c_str(), back, reason), LoadResult::loaded) << reason;
    EXPECT_EQ(back.hosts.at(0).fail_count, 19);
}

TEST(HostState, RestoreMatchesHostsByTextAndOccurrenceAndDropsTheRest) {
    HostTable table;
    table.at(1).host.assign("db1");
    table.at(2).host.assign("web");
    table.at(3).host.assign("db1");
    // The sample's two "db1" records should go to slots 1 and 3, the first and second hosts with
    // that text. Slot 2, "web", has no record.
    Snapshot saved = sample();  // db1 #1 with an alert and two notices, db1 #2 healthy
    HostState gone;
    gone.host = "removed-host";
    gone.fail_count = 9;
    gone.pending.push_back(pending_notice(Channel::teams, NoticeKind::alert, "x", 1, 0, 1));
    saved.hosts.push_back(gone);

    std::vector<HostState> dropped;
    // The result has one queue per slot plus index 0 for the instance's notices, so 4 entries for
    // 3 hosts.
    auto pending = restore_hosts(table, 3, saved, &dropped);
    ASSERT_EQ(pending.size(), 4u);
    EXPECT_EQ(pending[0].size(), 2u) << "the instance's heartbeat and offline notice";
    // The record whose host is no longer configured comes back whole, its notice included, rather
    // than being lost silently.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].host, "removed-host");
    EXPECT_EQ(dropped[0].pending.size(), 1u);
    EXPECT_EQ(table.at(1).alert_sent, 1);
    EXPECT_EQ(table.at(1).fail_count, 1);
    EXPECT_EQ(pending[1].size(), 2u);
    EXPECT_EQ(table.at(2).fail_count, 0);  // no record: fresh
    EXPECT_TRUE(pending[2].empty());
    EXPECT_EQ(table.at(3).alert_sent, 0);
    // Slot 3 got the second "db1" record's last result, so matching used the occurrence as well as
    // the text.
    EXPECT_EQ(std::string(table.at(3).last_status.view()), "Ping OK db1 received=3/3");

    // Capturing again recomputes the occurrence from the slot order: slot 3 is the second "db1"
    // and gets 2.
    Snapshot again = capture_hosts(table, 3);
    ASSERT_EQ(again.hosts.size(), 3u);
    EXPECT_EQ(again.hosts[2].host, "db1");
    EXPECT_EQ(again.hosts[2].occurrence, 2);
    EXPECT_EQ(again.hosts[1].occurrence, 1);
}

}  // namespace
}  // namespace hv::state

namespace hv::state {
namespace {

TEST(StateFile, ReportFieldsReadBackAndDamagedOnesAreRefused) {
    Snapshot snapshot = sample();
    snapshot.saved_at = 1765000302;
    snapshot.last_round = 1765000300;
    snapshot.round_duration_us = 1500000;
    // The writer keys sends by channel name. read_sends walks kAllChannels, so the list comes back
    // in that order, not in the order of the file.
    snapshot.sends = {{Channel::email, 3, 1}, {Channel::teams, 0, 2}};
    snapshot.hosts[0].last_rtt_us = 48;
    snapshot.hosts[0].recent = "UUDD";
    snapshot.hosts[0].hours = {{490277, 4, 2}, {490276, 240, 240}};
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(snapshot), back, reason)) << reason;
    EXPECT_EQ(back.saved_at, 1765000302);
    EXPECT_EQ(back.last_round, 1765000300);
    EXPECT_EQ(back.round_duration_us, 1500000);
    ASSERT_EQ(back.sends.size(), 2u);
    EXPECT_EQ(back.sends[1].channel, Channel::teams);
    EXPECT_EQ(back.sends[1].failed, 2);
    EXPECT_EQ(back.hosts[0].last_rtt_us, 48);
    EXPECT_EQ(back.hosts[0].recent, "UUDD");
    ASSERT_EQ(back.hosts[0].hours.size(), 2u);
    EXPECT_EQ(back.hosts[0].hours[1].checks, 240);
    // The second host never had a ping answered, so its default -1 comes back.
    EXPECT_EQ(back.hosts[1].last_rtt_us, -1);

    // "UXD" has a letter outside U and D. -2 is below the -1 "unknown" value. "up" 3 exceeds
    // "checks" 2, because read_hours uses the entry's own checks as the upper bound for up. An
    // object is refused where a list belongs.
    for (const char* host :
         {R"({"host": "a", "recent": "UXD"})", R"({"host": "a", "last_rtt_us": -2})",
          R"({"host": "a", "hours": [{"hour": 1, "checks": 2, "up": 3}]})",
          R"({"host": "a", "hours": {"hour": 1}})"}) {
        SCOPED_TRACE(host);
        std::string text = std::string(R"({"version": 1, "hosts": [)") + host + "]}";
        EXPECT_FALSE(from_json(text, back, reason));
    }
    // A negative send count is refused by the reader; sanitize only handles counts above their
    // bound.
    EXPECT_FALSE(
        from_json(R"({"version": 1, "hosts": [], "sends": {"email": {"ok": -1}}})", back, reason));
}

TEST(HostStateMapping, RecentResultsAndHourCountsSurviveARestart) {
    HostTable table;
    table.at(1).host.assign("db1");
    HostHistory& history = table.at(1).history;
    const std::int64_t start = 1'765'000'000;
    // 70 checks, more than the 60 kept, with every fourth one down, at one-minute steps.
    for (int i = 0; i < 70; ++i)
        history.record(i % 4 != 0, HostCondition::up, start + i * 60);
    history.last_rtt_us = 900;

    HostTable restored;
    restored.at(1).host.assign("db1");
    restore_hosts(restored, 1, capture_hosts(table, 1));
    const HostHistory& again = restored.at(1).history;
    EXPECT_EQ(again.recent_count, history.recent_count);
    // Only the low 60 bits are compared, since those are all the file's "recent" text can carry.
    EXPECT_EQ(again.recent_bits & ((1ull << 60) - 1), history.recent_bits & ((1ull << 60) - 1));
    EXPECT_EQ(again.last_rtt_us, 900);
    const std::int64_t now = start + 70 * 60;
    // Availability comes from the hour counts, so equal results show the hours survived the round
    // trip.
    EXPECT_DOUBLE_EQ(again.availability(now), history.availability(now));
}

// The quality figures, the marks and the confirmation counters read back as written; values a
// hostile or damaged file could hold are refused with the key named, never cut or wrapped.
TEST(StateFile, QualityFieldsReadBackAndDamagedOnesAreRefused) {
    Snapshot snapshot = sample();
    HostState& db = snapshot.hosts[0];
    db.loss_percent = 25;
    db.rtt_median_us = 11000;
    db.rtt_max_us = 14200;
    db.rtt_jitter_us = 3500;
    // Includes both ends of the accepted range: -1 for no reply, and 2'000'000'000, which is
    // kMaxRecentRttUs itself.
    db.recent_rtt_us = {-1, 0, 11000, 2'000'000'000};
    db.degraded = true;
    db.flapping = true;
    db.window = "FFUF";
    db.recovering = 2;
    db.quality_run = 3;
    // The default is -1 for unknown, so 0 differs from a fresh record and write_fields writes it.
    snapshot.hosts[1].loss_percent = 0;  // a figure of 0 is known, so it is written
    Snapshot back;
    std::string reason;
    ASSERT_TRUE(from_json(to_json(snapshot), back, reason)) << reason;
    const HostState& got = back.hosts[0];
    EXPECT_EQ(got.loss_percent, 25);
    EXPECT_EQ(got.rtt_median_us, 11000);
    EXPECT_EQ(got.rtt_max_us, 14200);
    EXPECT_EQ(got.rtt_jitter_us, 3500);
    EXPECT_EQ(got.recent_rtt_us, db.recent_rtt_us);
    EXPECT_TRUE(got.degraded);
    EXPECT_TRUE(got.flapping);
    EXPECT_EQ(got.window, "FFUF");
    EXPECT_EQ(got.recovering, 2);
    EXPECT_EQ(got.quality_run, 3);
    EXPECT_EQ(back.hosts[1].loss_percent, 0);
    EXPECT_EQ(back.hosts[1].rtt_median_us, -1);

    // 61 is one past the 60 that read_window and read_recent_rtt accept.
    const std::string sixty_one(61, 'F');
    std::string long_list = "[";
    for (int i = 0; i < 61; ++i)
        long_list += i == 0 ? "1" : ",1";
    long_list += "]";
    // Each reason must match exactly. "window" as a list fails in FieldReader::text before
    // read_window runs. 2147483648 is one past the largest std::int32_t, so the 32-bit reader's
    // range check refuses it.
    const std::pair<std::string, const char*> damaged[] = {
        {R"("loss_percent": 101)", "host: \"loss_percent\" is out of range"},
        {R"("loss_percent": -2)", "host: \"loss_percent\" is out of range"},
        {R"("loss_percent": 2.5)", "host: \"loss_percent\" is not a whole number"},
        {R"("rtt_median_us": -2)", "host: \"rtt_median_us\" is out of range"},
        {R"("rtt_max_us": 18446744073709551615)", "host: \"rtt_max_us\" is out of range"},
        {R"("rtt_jitter_us": "5")", "host: \"rtt_jitter_us\" is not a whole number"},
        {R"("recent_rtt_us": 5)",
         "host: \"recent_rtt_us\" is not a list of at most 60 round trips"},
        {R"("recent_rtt_us": [1, -2])",
         "host: \"recent_rtt_us\" is not a list of at most 60 round trips"},
        {R"("recent_rtt_us": [2000000001])",
         "host: \"recent_rtt_us\" is not a list of at most 60 round trips"},
        {R"("recent_rtt_us": [18446744073709551615])",
         "host: \"recent_rtt_us\" is not a list of at most 60 round trips"},
        {R"("recent_rtt_us": [1.5])",
         "host: \"recent_rtt_us\" is not a list of at most 60 round trips"},
        {"\"recent_rtt_us\": " + long_list,
         "host: \"recent_rtt_us\" is not a list of at most 60 round trips"},
        {R"("degraded": 1)", "host: \"degraded\" is not true or false"},
        {R"("flapping": "yes")", "host: \"flapping\" is not true or false"},
        {R"("window": "FUX")", "host: \"window\" is not a text of at most 60 F and U"},
        {"\"window\": \"" + sixty_one + "\"",
         "host: \"window\" is not a text of at most 60 F and U"},
        {R"("window": ["F"])", "host: \"window\" is not a text"},
        {R"("recovering": -1)", "host: \"recovering\" is out of range"},
        {R"("quality_run": 2147483648)", "host: \"quality_run\" is out of range"},
    };
    for (const auto& [member, why] : damaged) {
        SCOPED_TRACE(member);
        // Each damaged member is set beside a valid "host" value, so the refusal can come only
        // from that member.
        const std::string text = R"({"version": 1, "hosts": [{"host": "a", )" + member + "}]}";
        EXPECT_FALSE(from_json(text, back, reason));
        EXPECT_EQ(reason, why);
        // from_json resets its output first, so no host of an earlier case remains after a
        // refusal.
        EXPECT_TRUE(back.hosts.empty());
    }
}

// A host without the quality rules is written with exactly the keys it always had, whatever
// its run-time counters say, so its state file stays the same.
TEST(HostStateMapping, AHostWithoutTheRulesWritesTheKeysItAlwaysHad) {
    HostTable table;
    table.at(1).host.assign("db1");
    // Window, recovery and quality counters are set on a host without quality rules; none of them
    // may reach the file.
    HostRecord& record = table.at(1);
    record.alert_sent = 1;
    record.history.record(false, HostCondition::alert, 1'765'000'000);
    record.history.last_rtt_us = 900;
    record.window_bits = 0b101;
    record.window_count = 3;
    record.recover_run = 1;
    record.quality_run = 2;
    // The keys of an object come out sorted when parsed with nlohmann's default, so the list is
    // compared in alphabetical order.
    const nlohmann::json written = nlohmann::json::parse(to_json(capture_hosts(table, 1)));
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.at("hosts").at(0).items())
        keys.push_back(key);
    const std::vector<std::string> always = {
        "alert_outstanding", "fail_count", "host",    "hours",  "last_check", "last_result",
        "last_rtt_us",       "occurrence", "pending", "recent", "state_since"};
    // An exact match: a new key written for every host would break this test, as would any of the
    // window or quality keys appearing.
    EXPECT_EQ(keys, always);
}

// With its rules, a host's figures, marks and counters survive a restart; after a restart with
// a rule taken out of the configuration, what belonged to that rule is gone.
TEST(HostStateMapping, QualityAndConfirmationsSurviveARestartWhileTheirRulesStay) {
    QualityRules rules;
    rules.loss_percent = 20;
    rules.alertwindow = 5;
    rules.recovercount = 3;
    rules.flap_detection = 1;
    HostTable table;
    HostRecord& record = table.at(1);
    record.host.assign("db1");
    record.quality = rules;
    record.alert_sent = 1;
    // Three checks with replies and then one without (-1 figures), so the recent round-trip list
    // ends with a -1.
    for (int i = 0; i < 3; ++i)
        record.history.record_quality(10 * i, 1000 + i, 2000 + i, 30 + i, 0.5, 3);
    record.history.record_quality(100, -1, -1, -1, 0, 0);
    record.history.degraded = true;
    record.history.flapping = true;
    record.window_bits = 0b10110;  // newest in bit 0
    record.window_count = 5;
    record.recover_run = 2;
    record.quality_run = 1;
    const Snapshot saved = capture_hosts(table, 1);
    ASSERT_EQ(saved.hosts.size(), 1u);
    // Five bits 0b10110, read from bit 4 (oldest) to bit 0 (newest), are 1,0,1,1,0. A set bit is
    // written F, so the text is FUFFU.
    EXPECT_EQ(saved.hosts[0].window, "FUFFU") << "oldest first";
    // Oldest first, like "recent": the three medians, then the check without a reply.
    EXPECT_EQ(saved.hosts[0].recent_rtt_us, (std::vector<std::int32_t>{1000, 1001, 1002, -1}));

    struct Case {
        const char* name;
        QualityRules rules;
        bool quality, window, flapping, recovering;
    };
    // Three variants: no loss rule; round trip judged instead of loss; and no window with flap
    // detection off and a recovery count of 1. Each case says which saved parts should survive
    // restoring under it.
    QualityRules no_loss = rules;
    no_loss.loss_percent = -1;
    QualityRules by_rtt = no_loss;
    by_rtt.rtt_ms = 50;
    QualityRules no_window = rules;
    no_window.alertwindow = 0;
    no_window.flap_detection = 0;
    no_window.recovercount = 1;
    const Case cases[] = {
        {"the same rules", rules, true, true, true, true},
        {"no quality rule", no_loss, false, true, true, true},
        {"round trip judged instead of loss", by_rtt, true, true, true, true},
        {"no window, flapping or recovery count", no_window, true, false, false, false},
        {"no rule at all", QualityRules{}, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto restored = std::make_unique<HostTable>();
        HostRecord& again = restored->at(1);
        again.host.assign("db1");
        again.quality = c.rules;
        Snapshot through_file;
        std::string reason;
        // Every case reads the same saved text again, so one case's restore cannot affect the
        // next.
        ASSERT_TRUE(from_json(to_json(saved), through_file, reason)) << reason;
        restore_hosts(*restored, 1, through_file);
        const HostHistory& h = again.history;
        // 100 is the loss figure from the last record_quality call; without a quality rule the
        // figure goes back to unknown.
        EXPECT_EQ(h.loss_percent, c.quality ? 100 : -1);
        EXPECT_EQ(h.rtt_median_us, -1);
        EXPECT_EQ(h.recent_rtt_count, c.quality ? 4 : 0);
        if (c.quality) {
            // The history keeps the newest reply first, the reverse of the file's order.
            EXPECT_EQ(h.recent_rtt_us[0], -1) << "newest first again";
            EXPECT_EQ(h.recent_rtt_us[3], 1000);
        }
        EXPECT_EQ(h.degraded, c.quality);
        EXPECT_EQ(again.quality_run, c.quality ? 1 : 0);
        EXPECT_EQ(h.flapping, c.flapping);
        EXPECT_EQ(again.window_count, c.window ? 5 : 0);
        EXPECT_EQ(again.window_bits, c.window ? 0b10110u : 0u);
        EXPECT_EQ(again.recover_run, c.recovering ? 2 : 0);
        // What was restored is written again as it was read.
        const Snapshot rewritten = capture_hosts(*restored, 1);
        EXPECT_EQ(rewritten.hosts[0].window, c.window ? "FUFFU" : "");
        EXPECT_EQ(rewritten.hosts[0].recent_rtt_us.size(), c.quality ? 4u : 0u);
    }

    // A window saved with more checks than the host's `alertwindow` now keeps the newest.
    auto shorter = std::make_unique<HostTable>();
    shorter->at(1).host.assign("db1");
    shorter->at(1).quality = rules;
    shorter->at(1).quality.alertwindow = 3;
    // With alertwindow 3, only the newest three bits are kept: 0b10110 masked to three bits is
    // 0b110, and the count becomes 3.
    restore_hosts(*shorter, 1, saved);
    EXPECT_EQ(shorter->at(1).window_count, 3);
    EXPECT_EQ(shorter->at(1).window_bits, 0b110u);
}

}  // namespace
}  // namespace hv::state
