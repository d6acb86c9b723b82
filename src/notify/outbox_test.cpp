#include "notify/outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "scratch.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

TEST(RetrySchedule, GrowsThenRepeatsItsLastPause) {
    RetrySchedule schedule;
    EXPECT_EQ(schedule.pause_after(1), 30);
    EXPECT_EQ(schedule.pause_after(2), 120);
    EXPECT_EQ(schedule.pause_after(3), 300);
    EXPECT_EQ(schedule.pause_after(4), 600);
    EXPECT_EQ(schedule.pause_after(50), 600);
    EXPECT_EQ(schedule.pause_after(0), 30);
    EXPECT_EQ(RetrySchedule(std::vector<std::int64_t>{}).pause_after(3), 600);
}

// Records every send as "<channel> <text>" and answers with the exit code scripted for the
// text (0 when none is left).
class ScriptedSender : public NoticeSender {
  public:
    SendOutcome send(const PendingNotice& notice) override {
        std::lock_guard<std::mutex> guard(mutex);
        sent.push_back(std::string(channel_key(notice.channel)) + " " + notice.text);
        ids.push_back(notice.id);
        auto& codes = script[notice.text];
        if (codes.empty())
            return {0, {}};
        int code = codes.front();
        codes.erase(codes.begin());
        return {code, code == 22 ? "HTTP 500" : ""};
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> guard(mutex);
        return sent;
    }
    std::mutex mutex;
    std::vector<std::string> sent;
    std::vector<std::string> ids;
    std::map<std::string, std::vector<int>> script;
};

class OutboxTest : public ::testing::Test {
  protected:
    static PendingNotice notice(Channel channel, NoticeKind kind, const std::string& text,
                                std::time_t next_try = 0) {
        const std::time_t now = std::time(nullptr);
        PendingNotice out;
        out.channel = channel;
        out.kind = kind;
        out.text = text;
        out.first_queued = now;
        out.next_try = next_try == 0 ? now : next_try;
        return out;
    }
    std::vector<std::string> log_lines() const {
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
        std::ifstream in(dir_ / "hostvigil_log.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(std::regex_replace(line, stamp, ""));
        return lines;
    }
    template <typename Pred>
    static bool wait_for(Pred pred) {
        for (int i = 0; i < 500 && !pred(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return pred();
    }

    // The event log is written by relative name.
    test::ScopedWorkDir work_{"outbox"};
    const fs::path dir_ = work_.dir();
    ScriptedSender sender;
};

TEST_F(OutboxTest, AHostsRecoveryWaitsBehindItsRetryingAlertWhileOtherHostsPass) {
    sender.script["db1 down"] = {7};
    Outbox outbox(sender, 60, {}, RetrySchedule({1}));
    outbox.start();
    outbox.add(1, "db1", notice(Channel::email, NoticeKind::alert, "db1 down"));
    outbox.add(1, "db1", notice(Channel::email, NoticeKind::recovery, "db1 back"));
    outbox.add(2, "web", notice(Channel::email, NoticeKind::alert, "web down"));
    ASSERT_TRUE(wait_for([&] { return sender.log().size() >= 4; }));
    EXPECT_EQ(sender.log(), (std::vector<std::string>{"email db1 down", "email web down",
                                                      "email db1 down", "email db1 back"}));
    outbox.stop_after_draining(5);
    const auto lines = log_lines();
    EXPECT_EQ(lines.at(0), "Mail alert for db1 failed (curl exit code 7), next try in 1 s");
    EXPECT_EQ(lines.at(1), "Mail alert for web sent");
    EXPECT_TRUE(std::regex_match(lines.at(2), std::regex(R"(Mail alert for db1 sent, \d s late)")))
        << lines.at(2);
    EXPECT_EQ(lines.at(3), "Mail recovery notice for db1 sent");
}

TEST_F(OutboxTest, ASlowChannelDoesNotHoldTheOthers) {
    struct SlowMail : ScriptedSender {
        std::atomic<bool> release{false};
        SendOutcome send(const PendingNotice& notice) override {
            while (notice.channel == Channel::email && !release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return ScriptedSender::send(notice);
        }
    } slow;
    Outbox outbox(slow, 60);
    outbox.start();
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a"));
    outbox.add(1, "a", notice(Channel::telegram, NoticeKind::alert, "a"));
    outbox.add(2, "b", notice(Channel::teams, NoticeKind::alert, "b"));
    ASSERT_TRUE(wait_for([&] { return slow.log().size() == 2; }));
    EXPECT_EQ(outbox.pending(2)[1].size(), 1u);  // the e-mail still in flight
    slow.release = true;
    outbox.stop_after_draining(5);
    EXPECT_EQ(slow.log().size(), 3u);
    EXPECT_TRUE(outbox.pending(2)[1].empty());
}

// The path hook runs once per notice, before its first try, and never for the instance's own
// notices it declines; its line goes with every try and stays in the pending notice.
TEST_F(OutboxTest, PathLineIsTakenBeforeTheFirstTryAndKeptForTheRetries) {
    struct PathSender : ScriptedSender {
        std::vector<std::string> paths;
        SendOutcome send(const PendingNotice& notice) override {
            {
                std::lock_guard<std::mutex> guard(mutex);
                paths.push_back(notice.path);
            }
            return ScriptedSender::send(notice);
        }
    } local;
    local.script["db1 down"] = {7};
    std::mutex hook_mutex;
    std::vector<std::string> queued, asked;
    std::vector<PendingNotice> pending_at_retry;
    OutboxHooks hooks;
    hooks.queued = [&](const std::string& host, const PendingNotice& n) {
        std::lock_guard<std::mutex> guard(hook_mutex);
        queued.push_back(host + " " + n.text);
    };
    hooks.path = [&](const std::string& host, const PendingNotice& n) {
        std::lock_guard<std::mutex> guard(hook_mutex);
        asked.push_back(host + " " + n.text);
        return n.kind == NoticeKind::alert ? std::string("Path: reached 10.0.0.9 in 2 hops")
                                           : std::string();
    };
    Outbox* self = nullptr;
    hooks.settled = [&](const SettledSend& settled) {
        if (!settled.final)
            pending_at_retry = self->pending(1)[1];
    };
    Outbox outbox(local, 60, hooks, RetrySchedule({1}));
    self = &outbox;
    outbox.start();
    outbox.add(1, "db1", notice(Channel::email, NoticeKind::alert, "db1 down"));
    outbox.add(0, "", notice(Channel::email, NoticeKind::heartbeat, "alive"));
    ASSERT_TRUE(wait_for([&] { return local.log().size() >= 3; }));
    outbox.stop_after_draining(5);
    EXPECT_EQ(queued, (std::vector<std::string>{"db1 db1 down", " alive"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"db1 db1 down", " alive"}));
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < local.sent.size(); ++i)
        paths.push_back(local.sent[i] + " | " + local.paths[i]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "email alive | ", "email db1 down | Path: reached 10.0.0.9 in 2 hops",
                         "email db1 down | Path: reached 10.0.0.9 in 2 hops"}));
    ASSERT_EQ(pending_at_retry.size(), 1u);
    EXPECT_EQ(pending_at_retry[0].path, "Path: reached 10.0.0.9 in 2 hops");
}

TEST_F(OutboxTest, FailedSendsAreGivenUpAfterTheRetryTime) {
    struct Case {
        const char* name;
        std::int32_t retry_minutes;
        std::int64_t queued_ago;  // seconds before now
        std::vector<int> codes;
        std::size_t tries;
        const char* last_line;
    };
    const Case cases[] = {
        {"retry_minutes 0: one try",
         0,
         0,
         {7},
         1,
         "Telegram alert for h failed (curl exit code 7), given up after 1 try"},
        {"time used up",
         1,
         58,
         {22, 22},
         1,
         "Telegram alert for h failed (curl exit code 22: HTTP 500), given up after 1 try"},
        {"curl missing",
         0,
         0,
         {-1},
         1,
         "Telegram alert for h failed (curl was not run), given up after 1 try"},
    };
    for (const Case& c : cases) {
        fs::remove(dir_ / "hostvigil_log.txt");
        ScriptedSender local;
        local.script["t"] = c.codes;
        Outbox outbox(local, c.retry_minutes, {}, RetrySchedule({5}));
        outbox.start();
        PendingNotice n = notice(Channel::telegram, NoticeKind::alert, "t");
        n.first_queued -= c.queued_ago;
        outbox.add(1, "h", n);
        ASSERT_TRUE(wait_for([&] { return !log_lines().empty(); })) << c.name;
        outbox.stop_after_draining(0);
        EXPECT_EQ(local.log().size(), c.tries) << c.name;
        EXPECT_EQ(log_lines().back(), c.last_line) << c.name;
        EXPECT_TRUE(outbox.pending(1)[1].empty()) << c.name;
    }
}

TEST_F(OutboxTest, DrainingSendsWhatIsDueAndKeepsWhatWaitsForARetry) {
    const std::time_t later = std::time(nullptr) + 600;
    Outbox outbox(sender, 60);
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a waits", later));
    outbox.add(1, "a", notice(Channel::email, NoticeKind::recovery, "a back"));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::alert, "b due"));
    PendingNotice restored = notice(Channel::teams, NoticeKind::alert, "c from before");
    restored.first_queued -= 300;
    outbox.add(3, "c", restored, true);
    outbox.start();
    outbox.stop_after_draining(20);
    // Each channel sends on its own thread: their order against each other is free.
    std::vector<std::string> sent = sender.log();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"email b due", "teams c from before"}));
    auto left = outbox.pending(3);
    ASSERT_EQ(left[1].size(), 2u);
    EXPECT_EQ(left[1][0].text, "a waits");
    EXPECT_EQ(left[1][1].text, "a back");
    EXPECT_TRUE(left[2].empty());
    std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Teams alert for c sent, 5 min late"),
              lines.end());
}

// A reload renumbers the hosts: the notices of a kept host follow it, those of a gone host are
// handed back unsent, the instance's own stay.
TEST_F(OutboxTest, RenumberedHostsKeepTheirNoticesAndGoneHostsLoseThem) {
    Outbox outbox(sender, 60);
    outbox.add(0, "", notice(Channel::email, NoticeKind::heartbeat, "alive"));
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::alert, "b down"));
    outbox.add(2, "b", notice(Channel::teams, NoticeKind::alert, "b down"));
    outbox.add(3, "c", notice(Channel::email, NoticeKind::recovery, "c back"));
    outbox.add(4, "d", notice(Channel::email, NoticeKind::alert, "d down"));

    auto dropped = outbox.renumber_hosts({0, 2, 0, 1});  // d beyond the list: gone as well
    ASSERT_EQ(dropped.size(), 3u);
    std::vector<std::string> gone;
    for (const auto& [host, dropped_notice] : dropped)
        gone.push_back(host + " " + channel_key(dropped_notice.channel));
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{"b email", "b teams", "d email"}));
    auto left = outbox.pending(2);
    ASSERT_EQ(left.size(), 3u);
    ASSERT_EQ(left[0].size(), 1u);
    ASSERT_EQ(left[1].size(), 1u);
    ASSERT_EQ(left[2].size(), 1u);
    EXPECT_EQ(left[1][0].text, "c back");
    EXPECT_EQ(left[2][0].text, "a down");

    outbox.start();
    outbox.stop_after_draining(20);
    std::vector<std::string> sent = sender.log();
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"email a down", "email alive", "email c back"}));
}

// retry_minutes counts minutes: one minute leaves room for a retry a few seconds later.
TEST_F(OutboxTest, RetryTimeIsCountedInMinutes) {
    sender.script["t"] = {7};
    Outbox outbox(sender, 1, {}, RetrySchedule({2}));
    outbox.start();
    outbox.add(1, "h", notice(Channel::telegram, NoticeKind::alert, "t"));
    ASSERT_TRUE(wait_for([&] { return sender.log().size() == 2; }));
    outbox.stop_after_draining(5);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Telegram alert for h failed (curl exit code 7), next try in 2 s");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Telegram alert for h sent, \d s late)")))
        << lines[1];
}

// The instance's own notices (index 0) go the same way: logged without a host, kept as
// pending under index 0, counted; a notice keeps one id over all its tries; test messages
// are reported by the test, not logged here.
TEST_F(OutboxTest, InstanceNoticesKeepTheirIdAndAreCounted) {
    sender.script["alive"] = {22};
    SendCounters counters;
    std::mutex settled_mutex;
    std::vector<bool> finals;
    Outbox outbox(sender, 60,
                  OutboxHooks{nullptr,
                              [&](const SettledSend& settled) {
                                  std::lock_guard<std::mutex> guard(settled_mutex);
                                  finals.push_back(settled.final);
                              },
                              &counters},
                  RetrySchedule({1}));
    PendingNotice heartbeat = notice(Channel::email, NoticeKind::heartbeat, "alive");
    outbox.add(0, "", heartbeat);
    ASSERT_EQ(outbox.pending(0)[0].size(), 1u);
    const std::string id = outbox.pending(0)[0][0].id;
    EXPECT_FALSE(id.empty());
    outbox.add(0, "", notice(Channel::teams, NoticeKind::test, "card"));
    outbox.start();
    ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
    outbox.stop_after_draining(0);

    std::vector<std::string> ids = sender.ids;
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 2) << "both tries carry the same id";
    // The lateness is counted in whole seconds of the wall clock: 1 or 2 for a wait of 1 s.
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Mail heartbeat failed (curl exit code 22: HTTP 500), next try in 1 s");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(Mail heartbeat sent, \d s late)")))
        << lines[1];
    EXPECT_EQ(counters[0][0].load(), 1u);
    EXPECT_EQ(counters[0][1].load(), 1u);
    EXPECT_EQ(counters[2][0].load(), 1u);
    std::sort(finals.begin(), finals.end());
    EXPECT_EQ(finals, (std::vector<bool>{false, true, true}));
}

// Grouping: a combiner that names its parts, so each send shows what it stands for.
PendingNotice join_parts(Channel channel, const std::vector<PendingNotice>& parts) {
    PendingNotice whole;
    whole.channel = channel;
    whole.kind = NoticeKind::alert;
    whole.text = "group:";
    for (const PendingNotice& part : parts)
        whole.text += (whole.text.size() > 6 ? "," : "") + part.text;
    return whole;
}

class GroupingTest : public OutboxTest {
  protected:
    std::vector<std::string> sorted_log() {
        std::vector<std::string> sent = sender.log();
        std::sort(sent.begin(), sent.end());
        return sent;
    }
};

// Several hosts inside one window: one send per channel, the parts in queue order; the
// instance's own notices are never held. The state file never sees the parts and the whole
// together.
TEST_F(GroupingTest, OneSendPerChannelForAWindowAndNeverPartsAndWholeTogether) {
    std::mutex seen_mutex;
    std::vector<std::string> mixed;
    Outbox* self = nullptr;
    Outbox outbox(
        sender, 60,
        OutboxHooks{[&] {
                        const auto pending = self->pending(3);
                        std::lock_guard<std::mutex> guard(seen_mutex);
                        for (const PendingNotice& whole : pending[0]) {
                            for (int host = 1; host <= 3; ++host) {
                                for (const PendingNotice& part : pending[host]) {
                                    if (part.channel == whole.channel)
                                        mixed.push_back(whole.text + " with " + part.text);
                                }
                            }
                        }
                    },
                    nullptr, nullptr});
    self = &outbox;
    outbox.set_grouping(1, join_parts);
    outbox.start();
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    outbox.add(1, "a", notice(Channel::telegram, NoticeKind::alert, "a down"));
    outbox.add(0, "", notice(Channel::email, NoticeKind::heartbeat, "alive"));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::recovery, "b back"));
    outbox.add(3, "c", notice(Channel::email, NoticeKind::alert, "c down"));
    outbox.add(3, "c", notice(Channel::telegram, NoticeKind::alert, "c down"));
    ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
    outbox.stop_after_draining(0);
    EXPECT_EQ(sorted_log(),
              (std::vector<std::string>{"email alive", "email group:a down,b back,c down",
                                        "telegram group:a down,c down"}));
    EXPECT_TRUE(mixed.empty()) << mixed.front();
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Mail grouped notice (3 notices) sent"),
              lines.end());
    EXPECT_TRUE(outbox.pending(3)[0].empty());
}

// A grouped notice stands for several hosts: it gets no path line, and its parts none either.
TEST_F(GroupingTest, GroupedNoticeCarriesNoPath) {
    std::atomic<int> asked{0};
    OutboxHooks hooks;
    hooks.path = [&](const std::string&, const PendingNotice&) {
        ++asked;
        return std::string("Path: reached 10.0.0.9 in 2 hops");
    };
    Outbox outbox(sender, 60, hooks);
    outbox.set_grouping(1, join_parts);
    outbox.start();
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::alert, "b down"));
    ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
    outbox.stop_after_draining(0);
    EXPECT_EQ(sender.log(), (std::vector<std::string>{"email group:a down,b down"}));
    EXPECT_EQ(asked, 0);
}

// A notice queued after the window has ended opens a new one; a window holding one notice
// sends it as it is.
TEST_F(GroupingTest, ANoticeAfterTheWindowOpensANewOne) {
    Outbox outbox(sender, 60);
    outbox.set_grouping(1, join_parts);
    outbox.start();
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::alert, "b down"));
    outbox.add(1, "a", notice(Channel::email, NoticeKind::recovery, "a back"));
    ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
    outbox.stop_after_draining(0);
    EXPECT_EQ(sender.log(),
              (std::vector<std::string>{"email a down", "email group:b down,a back"}));
    EXPECT_EQ(log_lines().at(0), "Mail alert for a sent");
}

// The orderly stop ends an open window: what it holds goes out at once, combined.
TEST_F(GroupingTest, StopSendsAnOpenWindowAsItStands) {
    Outbox outbox(sender, 60);
    outbox.set_grouping(300, join_parts);
    outbox.start();
    outbox.add(1, "a", notice(Channel::telegram, NoticeKind::alert, "a down"));
    outbox.add(2, "b", notice(Channel::telegram, NoticeKind::alert, "b down"));
    EXPECT_EQ(outbox.pending(2)[1].at(0).hold_until, outbox.pending(2)[2].at(0).hold_until);
    EXPECT_GE(outbox.pending(2)[1].at(0).hold_until, std::time(nullptr) + 299);
    outbox.stop_after_draining(10);
    EXPECT_EQ(sender.log(), (std::vector<std::string>{"telegram group:a down,b down"}));
    EXPECT_TRUE(outbox.pending(2)[1].empty());
    EXPECT_TRUE(outbox.pending(2)[2].empty());
}

// Held notices restored from the state file whose window has passed go out combined at once,
// with one line for the restart; one whose window is still open waits for it.
TEST_F(GroupingTest, RestoredHeldNoticesWhoseWindowPassedAreSentCombinedAtOnce) {
    const std::time_t now = std::time(nullptr);
    Outbox outbox(sender, 60);
    outbox.set_grouping(300, join_parts);
    for (int host : {1, 2}) {
        const std::string text = std::string(1, static_cast<char>('a' + host - 1)) + " down";
        for (Channel channel : {Channel::email, Channel::telegram}) {
            PendingNotice held = notice(channel, NoticeKind::alert, text);
            held.first_queued = now - 70;
            held.hold_until = now - 10;
            outbox.add(host, text.substr(0, 1), held, true);
        }
    }
    PendingNotice waiting = notice(Channel::telegram, NoticeKind::alert, "c down");
    waiting.hold_until = now + 200;
    outbox.add(3, "c", waiting, true);
    outbox.start();
    ASSERT_TRUE(wait_for([&] { return sender.log().size() == 2; }));
    EXPECT_EQ(sorted_log(), (std::vector<std::string>{"email group:a down,b down",
                                                      "telegram group:a down,b down"}));
    EXPECT_EQ(outbox.pending(3)[3].size(), 1u);
    outbox.stop_after_draining(10);  // ends the window that held c
    EXPECT_EQ(sender.log().size(), 3u);
    const auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Grouped notices from before the restart are sent at once: 2"),
              1);
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& line) {
                         return std::regex_match(
                             line,
                             std::regex(R"(Mail grouped notice \(2 notices\) sent, 7\d s late)"));
                     }),
        lines.end());
}

// A host's later notice never overtakes the grouped notice that holds its earlier one, also
// when that one waits for a retry.
TEST_F(GroupingTest, AHostsLaterNoticeWaitsBehindItsGroupedNotice) {
    sender.script["group:a down,b down"] = {7};
    Outbox outbox(sender, 60, {}, RetrySchedule({3}));
    outbox.set_grouping(1, join_parts);
    outbox.start();
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::alert, "b down"));
    ASSERT_TRUE(wait_for([&] { return sender.log().size() == 1; }));
    outbox.add(1, "a", notice(Channel::email, NoticeKind::recovery, "a back"));
    ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
    outbox.stop_after_draining(0);
    EXPECT_EQ(sender.log(),
              (std::vector<std::string>{"email group:a down,b down", "email group:a down,b down",
                                        "email a back"}));
}

// Quiet hours: a digest combiner that names its parts, and a rule that keeps e-mail quiet
// until a fixed time.
PendingNotice digest_parts(Channel channel, const std::vector<PendingNotice>& parts) {
    PendingNotice whole = join_parts(channel, parts);
    whole.text.replace(0, 6, "digest:");
    return whole;
}

QuietRule email_quiet_until(std::int64_t end) {
    return [end](Channel channel, std::int64_t now) {
        return channel == Channel::email && now < end ? end : std::int64_t{0};
    };
}

// Alerts and recoveries of a quiet channel are held until its quiet period ends, then go out
// as one digest in queue order (a host down and back shows both); other channels go out as
// usual, the instance's own notices wait too and then go out as they are, and grouping does
// not take the quiet notices.
TEST_F(GroupingTest, QuietChannelSendsOneDigestWhenItsQuietHoursEnd) {
    Outbox outbox(sender, 60);
    outbox.set_grouping(1, join_parts);
    outbox.set_quiet_hours(email_quiet_until(std::time(nullptr) + 2), digest_parts);
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::alert, "b down"));
    outbox.add(1, "a", notice(Channel::email, NoticeKind::recovery, "a back"));
    outbox.add(1, "a", notice(Channel::teams, NoticeKind::alert, "a down"));
    outbox.add(0, "", notice(Channel::email, NoticeKind::heartbeat, "alive"));
    // A reminder waits with them; an escalation, with recipients of its own, does not.
    outbox.add(2, "b", notice(Channel::email, NoticeKind::reminder, "b still down"));
    PendingNotice escalation = notice(Channel::email, NoticeKind::reminder, "b escalated");
    escalation.recipients = "boss@example.org";
    outbox.add(2, "b", escalation);
    const auto held = outbox.pending(2);
    ASSERT_EQ(held[1].size(), 3u);
    ASSERT_EQ(held[2].size(), 3u);
    EXPECT_TRUE(held[2][1].quiet);
    EXPECT_FALSE(held[2][2].quiet);
    EXPECT_TRUE(held[1][0].quiet);
    EXPECT_FALSE(held[1][2].quiet) << "the teams notice is not quiet";
    EXPECT_TRUE(held[0][0].quiet) << "the instance's heartbeat waits too";
    outbox.start();
    ASSERT_TRUE(wait_for([&] { return sender.log().size() == 4; }))
        << testing::PrintToString(sorted_log());
    ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
    outbox.stop_after_draining(0);
    EXPECT_EQ(sorted_log(), (std::vector<std::string>{
                                "email alive", "email b escalated",
                                "email digest:a down,b down,a back,b still down", "teams a down"}));
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Mail quiet hours digest (4 notices) sent"),
              lines.end());
}

// The orderly stop leaves quiet notices pending with their hold; restored in the next run,
// they are held until the end of the quiet period that holds now (not cut to the grouping
// window), and go out as a digest when it ends.
TEST_F(GroupingTest, QuietNoticesStayPendingAtTheStopAndKeepTheirHoldWhenRestored) {
    const std::int64_t now = std::time(nullptr);
    std::vector<PendingNotice> kept;
    {
        Outbox outbox(sender, 60);
        outbox.set_grouping(300, join_parts);
        outbox.set_quiet_hours(email_quiet_until(now + 600), digest_parts);
        outbox.start();
        outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
        outbox.add(1, "a", notice(Channel::email, NoticeKind::recovery, "a back"));
        outbox.stop_after_draining(5);
        kept = outbox.pending(1)[1];
    }
    EXPECT_TRUE(sender.log().empty());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[0].quiet);
    EXPECT_EQ(kept[0].hold_until, now + 600);
    {
        Outbox outbox(sender, 60);
        outbox.set_grouping(300, join_parts);
        outbox.set_quiet_hours(email_quiet_until(now + 900), digest_parts);
        for (const PendingNotice& n : kept)
            outbox.add(1, "a", n, true);
        EXPECT_EQ(outbox.pending(1)[1].at(0).hold_until, now + 900);
        outbox.stop_after_draining(5);
    }
    EXPECT_TRUE(sender.log().empty());
    {
        Outbox outbox(sender, 60);
        outbox.set_quiet_hours(email_quiet_until(std::time(nullptr) + 1), digest_parts);
        for (const PendingNotice& n : kept)
            outbox.add(1, "a", n, true);
        outbox.start();
        ASSERT_TRUE(wait_for([&] { return sender.log().size() == 1; }));
        ASSERT_TRUE(outbox.wait_until_idle(std::chrono::seconds(30)));
        outbox.stop_after_draining(0);
    }
    EXPECT_EQ(sender.log(), (std::vector<std::string>{"email digest:a down,a back"}));
}

// A recovery resolves the host's held alerts on every channel, also on one that carries no
// recoveries, and only those queued before it: the digest tells what is still open.
TEST_F(GroupingTest, RecoveryResolvesTheHostsHeldAlertsOnEveryChannel) {
    Outbox outbox(sender, 60);
    outbox.set_quiet_hours([](Channel, std::int64_t now) { return now + 600; }, digest_parts);
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    outbox.add(1, "a", notice(Channel::teams, NoticeKind::alert, "a down"));
    outbox.add(2, "b", notice(Channel::teams, NoticeKind::alert, "b down"));
    outbox.resolve_quiet(1, NoticeKind::recovery);
    outbox.add(1, "a", notice(Channel::email, NoticeKind::recovery, "a back"));
    outbox.resolve_quiet(1, NoticeKind::alert);
    outbox.add(1, "a", notice(Channel::teams, NoticeKind::alert, "a down again"));
    const auto held = outbox.pending(2);
    // By channel, then in queue order: e-mail's alert and recovery, then teams' two alerts.
    ASSERT_EQ(held[1].size(), 4u);
    EXPECT_TRUE(held[1][0].resolved);
    EXPECT_FALSE(held[1][1].resolved);
    EXPECT_TRUE(held[1][2].resolved) << "teams carries no recovery";
    EXPECT_FALSE(held[1][3].resolved) << "the later outage is still open";
    EXPECT_FALSE(held[2].at(0).resolved);
}

// A host down too long breaks through: its latest held alert goes out at once, ahead of its
// own earlier held notices, which wait for the digest with the other hosts' ones.
TEST_F(GroupingTest, BreakQuietSendsTheHostsHeldAlertAtOnce) {
    Outbox outbox(sender, 60);
    outbox.set_quiet_hours(email_quiet_until(std::time(nullptr) + 600), digest_parts);
    outbox.start();
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down"));
    outbox.add(1, "a", notice(Channel::email, NoticeKind::recovery, "a back"));
    outbox.add(1, "a", notice(Channel::email, NoticeKind::alert, "a down again"));
    outbox.add(2, "b", notice(Channel::email, NoticeKind::alert, "b down"));
    outbox.add(3, "c", notice(Channel::email, NoticeKind::recovery, "c back"));
    EXPECT_EQ(outbox.break_quiet(3), 0) << "a recovery does not break through";
    EXPECT_EQ(outbox.break_quiet(1), 1);
    ASSERT_TRUE(wait_for([&] { return sender.log().size() == 1; }));
    EXPECT_EQ(outbox.break_quiet(1), 0);
    outbox.stop_after_draining(5);
    EXPECT_EQ(sender.log(), (std::vector<std::string>{"email a down again"}));
    const auto left = outbox.pending(3);
    ASSERT_EQ(left[1].size(), 2u) << "the earlier outage waits for the digest";
    EXPECT_TRUE(left[1][0].quiet);
    EXPECT_TRUE(left[2].at(0).quiet);
    EXPECT_TRUE(left[3].at(0).quiet);
}

}  // namespace
}  // namespace hv
