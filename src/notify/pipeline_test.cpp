// The road of a notice after its route, driven on faked clocks (monotonic and wall) with a
// sender that records every send per channel and recipient and fails on cue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/channel_sender.h"
#include "notify/channels.h"
#include "notify/outbox.h"
#include "scratch.h"

namespace hv {
namespace {

using Steady = std::chrono::steady_clock;

// Both clocks, moved only by the test. The monotonic one starts a day ahead of the real one,
// so every wake-up the sender threads compute lies in the real future and they sleep until
// poked.
struct FakeClocks {
    const Steady::time_point base = Steady::now() + std::chrono::hours(24);
    // Both counters are atomics because the hook lambdas read them on the outbox's own threads
    // while the test thread moves them through advance().
    std::atomic<std::int64_t> elapsed{0};
    std::atomic<std::int64_t> wall{1780000000};

    // Moves both clocks by the same amount, so a hold kept in wall seconds and a wake-up kept in
    // steady time stay in step. For example, advance(31) takes elapsed from 0 to 31 and wall up by
    // 31.
    void advance(std::int64_t seconds) {
        elapsed += seconds;
        wall += seconds;
    }
    OutboxHooks hooks() {
        OutboxHooks hooks;
        // The lambdas capture this, so a FakeClocks must outlive every Outbox given its hooks. The
        // tests declare the clocks before the outbox, so the outbox is destroyed first.
        hooks.steady_clock = [this] { return base + std::chrono::seconds(elapsed.load()); };
        hooks.wall_clock = [this] { return wall.load(); };
        return hooks;
    }
};

// Records "<channel> <to> <text>", `to` being the route's recipients or chat ("-": the
// configured ones). The first send of a text holding "!" fails (curl exit code 67), every send
// of one holding "#" does (a channel that stays down).
class RecordingSender : public NoticeSender {
  public:
    // Called from the outbox's sending threads, so every record is made under the mutex that
    // sent() and ids() also take.
    SendOutcome send(const PendingNotice& notice) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // run_case puts an escalation target into only one of recipients or chat_id, so joining
        // them yields that one target, or an empty string that is logged as "-".
        std::string to = notice.recipients + notice.chat_id;
        sent_.push_back(std::string(channel_key(notice.channel)) + " " + (to.empty() ? "-" : to) +
                        " " + notice.text);
        // Kept in the same order as sent_, so ids()[i] belongs to sent()[i].
        ids_.push_back(notice.id);
        // Checked before the "!" rule, so a text holding both characters fails on every send.
        if (notice.text.find('#') != std::string::npos)
            return {67, "SMTP 421"};
        // The post-increment compares the old count. For "!a down", the first send sees 0 and
        // fails, the count becomes 1, and the retry succeeds.
        if (notice.text.find('!') != std::string::npos && tried_[notice.text]++ == 0)
            return {67, "SMTP 421"};
        return {0, {}};
    }
    // Returns a copy, so the caller can compare it after the lock is released while sends go on.
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sent_;
    }
    std::vector<std::string> ids() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ids_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> sent_;
    std::vector<std::string> ids_;
    std::map<std::string, int> tried_;
};

// One step of a timeline.
struct Step {
    // The default is add, so the add() builder never sets what.
    enum What { add, advance, break_quiet, count, waiting } what = add;
    int host = 0;  ///< add, break_quiet: the host index (0: the instance)
    Channel channel = Channel::email;
    NoticeKind kind = NoticeKind::alert;
    std::string text;          ///< add: the notice's text
    std::string to;            ///< add: escalation recipients (e-mail) or chat (Telegram)
    // seconds is reused as the expected number by the count and waiting steps; sent_so_far() and
    // pending_now() fill it that way.
    std::int64_t seconds = 0;  ///< advance: both clocks by this much; count: sends so far;
                               ///< waiting: notices pending on all channels
};

Step add(int host, Channel channel, NoticeKind kind, std::string text, std::string to = {}) {
    Step step;
    step.host = host;
    step.channel = channel;
    step.kind = kind;
    step.text = std::move(text);
    step.to = std::move(to);
    return step;
}
Step advance(std::int64_t seconds) {
    Step step;
    step.what = Step::advance;
    step.seconds = seconds;
    return step;
}
Step override_quiet(int host) {
    Step step;
    step.what = Step::break_quiet;
    step.host = host;
    return step;
}

Step sent_so_far(std::int64_t sends) {
    Step step;
    step.what = Step::count;
    step.seconds = sends;
    return step;
}

Step pending_now(std::int64_t notices) {
    Step step;
    step.what = Step::waiting;
    step.seconds = notices;
    return step;
}

// A reminder of host 1 and its escalation on Telegram, `periods` times, 20 s apart, on a
// channel that stays down.
std::vector<Step> reminders_while_down(int periods) {
    std::vector<Step> steps;
    for (int i = 1; i <= periods; ++i) {
        const std::string n = std::to_string(i);
        // Both texts hold "#", so every send of them fails and each stays pending.
        steps.push_back(add(1, Channel::email, NoticeKind::reminder, "#a still down " + n));
        steps.push_back(
            add(1, Channel::telegram, NoticeKind::reminder, "#a escalated " + n, "-100200"));
        steps.push_back(advance(20));
    }
    // After all periods, the case expects only two pending notices, one per channel, while the
    // expected sends list each of the ten reminders once.
    steps.push_back(pending_now(2));
    return steps;
}

struct PipelineCase {
    const char* name;
    // Passed to set_grouping. It is 0 in every case except those that test a grouping window.
    std::int32_t group_seconds;
    std::int64_t quiet_seconds;  ///< every channel is quiet for this long from the start
    std::vector<Step> timeline;
    std::vector<std::string> expected;  ///< every send, in order
};

// Joins the parts' texts: "<n> held: a,b".
PendingNotice join_parts(Channel channel, const std::vector<PendingNotice>& parts) {
    // Copies the first part, so the result keeps that part's id, audience and recipients, and only
    // the channel and text are replaced. parts must not be empty. For the parts "a down" and "b
    // down", the text becomes "2 held: a down b down".
    PendingNotice out = parts.front();
    out.channel = channel;
    out.text = std::to_string(parts.size()) + " held:";
    for (const PendingNotice& part : parts)
        out.text += " " + part.text;
    return out;
}

std::vector<std::string> wait_for_sends(RecordingSender& sender, std::size_t count) {
    // Polls at most 200 times at 10 ms, about two seconds in all. After that it returns whatever
    // was sent, so the caller's equality check reports missing sends instead of hanging.
    for (int i = 0; i < 200 && sender.sent().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A moment more, so that a send too many shows as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return sender.sent();
}

void run_case(const PipelineCase& c) {
    // The event log is written by relative name.
    test::ScopedWorkDir work("pipeline");
    // Declared before the outbox, so the clocks and sender outlive it: the outbox is destroyed
    // first.
    FakeClocks clocks;
    RecordingSender sender;
    // The cases that expect a retry advance 31 seconds, one past the single 30 entry of this
    // schedule.
    Outbox outbox(sender, 1, clocks.hooks(), RetrySchedule({30}));
    // Taken from the wall clock before any step runs, so quiet hours cover the first quiet_seconds
    // of fake time. With kNight this is 28800 seconds.
    const std::int64_t quiet_end = clocks.wall + c.quiet_seconds;
    outbox.set_grouping(c.group_seconds, join_parts);
    if (c.quiet_seconds > 0)
        outbox.set_quiet_hours(
            [quiet_end](Channel, std::int64_t now) { return now < quiet_end ? quiet_end : 0; },
            join_parts);
    // Started only after grouping and quiet hours are set, so the sending threads never run with a
    // partial setup.
    outbox.start();
    for (const Step& step : c.timeline) {
        if (step.what == Step::advance) {
            // The clocks move first, then poke() wakes the sleeping threads. The 30 ms pause gives
            // them time to act on the new time before the next step.
            clocks.advance(step.seconds);
            outbox.poke();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            continue;
        }
        if (step.what == Step::count) {
            // The pause lets sends already under way reach the recorder before the count is
            // checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(sender.sent().size(), static_cast<std::size_t>(step.seconds)) << c.name;
            continue;
        }
        if (step.what == Step::waiting) {
            std::size_t waiting = 0;
            // Sums the sizes of every per-host list that pending() returns, so the check covers
            // all hosts and channels together.
            for (const std::vector<PendingNotice>& host : outbox.pending(4))
                waiting += host.size();
            EXPECT_EQ(waiting, static_cast<std::size_t>(step.seconds)) << c.name;
            continue;
        }
        if (step.what == Step::break_quiet) {
            outbox.break_quiet(step.host);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            continue;
        }
        // Stamped with the current fake wall time, so notices added after an advance carry the
        // later time.
        PendingNotice notice = new_notice(step.channel, step.kind, step.text, clocks.wall);
        if (!step.to.empty()) {
            notice.audience = Audience::escalation;
            (step.channel == Channel::email ? notice.recipients : notice.chat_id) = step.to;
        }
        // Host 0 is added with an empty name; any other host is named "h<n>".
        outbox.add(step.host, step.host == 0 ? "" : "h" + std::to_string(step.host),
                   std::move(notice));
        // The pause lets the outbox take each notice before the next step, which keeps the order
        // of sends fixed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(wait_for_sends(sender, c.expected.size()), c.expected) << c.name;
}

constexpr std::int64_t kNight = 8 * 3600;

// Trace of the first case: both alerts are held through quiet hours. After advance(kNight), the
// digest "2 held: !a down b down" is sent and fails on its "!". advance(31) passes the 30-second
// retry, and the same digest is sent again and succeeds.
TEST(Pipeline, TimelinesOfChecksQuietHoursGroupingAndFailedSends) {
    const Channel mail = Channel::email;
    const Channel chat = Channel::telegram;
    const NoticeKind alert = NoticeKind::alert;
    const NoticeKind back = NoticeKind::recovery;
    const NoticeKind reminder = NoticeKind::reminder;
    const std::vector<PipelineCase> cases = {
        {"a digest released after a long night is tried again after one failure",
         0,
         kNight,
         {add(1, mail, alert, "!a down"), add(2, mail, alert, "b down"), advance(kNight),
          advance(31)},
         {"email - 2 held: !a down b down", "email - 2 held: !a down b down"}},
        {"an alert let out by the override is tried again after one failure",
         0,
         kNight,
         {add(1, mail, alert, "!a down"), advance(2 * 3600), sent_so_far(0), override_quiet(1),
          advance(31)},
         {"email - !a down", "email - !a down"}},
        {"the override finds the alert behind a held reminder of its host",
         0,
         kNight,
         {add(1, mail, alert, "a down"), add(1, mail, reminder, "a still down"), override_quiet(1)},
         {"email - a down"}},
        {"escalated recoveries: one grouped mail to the ordinary recipients, one to the "
         "escalation's",
         60,
         0,
         {add(1, mail, back, "a back"), add(1, mail, back, "a back", "boss@example.com"),
          add(2, mail, back, "b back"), advance(61)},
         {"email - 2 held: a back b back", "email boss@example.com a back"}},
        {"escalated alerts held for the night go to their own people in their own digest",
         0,
         kNight,
         {add(1, mail, alert, "a down"), add(1, mail, alert, "a down", "boss@example.com"),
          add(2, mail, alert, "b down"), advance(kNight)},
         {"email - 2 held: a down b down", "email boss@example.com 1 held: a down"}},
        {"a second grouping window opens after the first has ended",
         60,
         0,
         {add(1, mail, alert, "a down"), add(2, mail, alert, "b down"), advance(61),
          add(3, mail, alert, "c down"), advance(30), add(4, mail, alert, "d down"), advance(31)},
         {"email - 2 held: a down b down", "email - 2 held: c down d down"}},
        {"a Telegram escalation reminder goes out in quiet hours, a plain reminder waits",
         0,
         kNight,
         {add(1, chat, reminder, "a still down", "-100200"), add(1, chat, reminder, "a again")},
         {"telegram -100200 a still down"}},
        {"the monitor's offline notice waits for the end of quiet hours and goes as it is",
         0,
         kNight,
         {add(0, mail, NoticeKind::offline, "monitor back online"), sent_so_far(0),
          advance(kNight)},
         {"email - monitor back online"}},
        {"a channel down for many periods keeps one reminder and one escalation of the host",
         0,
         0,
         reminders_while_down(5),
         {"email - #a still down 1", "telegram -100200 #a escalated 1", "email - #a still down 2",
          "telegram -100200 #a escalated 2", "email - #a still down 3",
          "telegram -100200 #a escalated 3", "email - #a still down 4",
          "telegram -100200 #a escalated 4", "email - #a still down 5",
          "telegram -100200 #a escalated 5"}},
        {"a reminder held for the night is replaced in the digest by the newest of its route",
         0,
         kNight,
         {add(1, mail, alert, "a down"), add(1, mail, reminder, "a still down 1"),
          add(2, mail, alert, "b down"), add(1, mail, reminder, "a still down 2"), pending_now(3),
          add(1, mail, reminder, "!a escalated 1", "boss@example.com"),
          add(1, mail, reminder, "a escalated 2", "boss@example.com"), advance(kNight)},
         {"email boss@example.com !a escalated 1", "email boss@example.com a escalated 2",
          "email - 3 held: a down a still down 2 b down"}},
        {"a reminder behind a later notice of its host is not moved ahead of it",
         0,
         kNight,
         {add(1, mail, reminder, "a still down 1"), add(1, mail, back, "a back"),
          add(1, mail, reminder, "a still down 2"), pending_now(3), advance(kNight)},
         {"email - 3 held: a still down 1 a back a still down 2"}},
    };
    // Each case gets its own work dir, clocks, sender and outbox from run_case, so no state
    // carries over between cases.
    for (const PipelineCase& c : cases)
        run_case(c);
}

// Fails every send; the first one waits until the test lets it end.
class GatedSender : public NoticeSender {
  public:
    SendOutcome send(const PendingNotice& notice) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The text and id are recorded together, so the test can see which id each send carried.
        sent_.push_back(notice.text + " " + notice.id);
        // Wakes any wait_for() caller on every send, including the first one, which then blocks
        // below.
        changed_.notify_all();
        if (sent_.size() == 1)
            changed_.wait(lock, [this] { return open_; });
        return {67, "SMTP 421"};
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits at most five real seconds and returns the record even on timeout, so a failed
        // expectation shows what was sent.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sent_.size() >= count; });
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> sent_;
    bool open_ = false;
};

TEST(Pipeline, AReminderBeingSentIsReplacedOnceItsSendHasFailed) {
    test::ScopedWorkDir work("pipeline");
    FakeClocks clocks;
    GatedSender sender;
    // No retry schedule is passed here, unlike run_case.
    Outbox outbox(sender, 60, clocks.hooks());
    outbox.start();
    PendingNotice first = new_notice(Channel::email, NoticeKind::reminder, "r1", clocks.wall);
    first.id = "lasting";
    outbox.add(1, "h1", first);
    // At this point r1 is on the wire and blocked inside the sender.
    ASSERT_EQ(sender.wait_for(1).size(), 1u);
    // Queued while the first is on the wire: it waits behind it, and the send goes on.
    outbox.add(1, "h1", new_notice(Channel::email, NoticeKind::reminder, "r2", clocks.wall));
    // Both reminders are listed for host 1 while the first send is still blocked.
    EXPECT_EQ(outbox.pending(1)[1].size(), 2u);
    sender.open();
    // Once opened, r1 fails and r2 is sent next under r1's id "lasting". Afterwards only r2 is
    // left pending, still with that id.
    EXPECT_EQ(sender.wait_for(2), (std::vector<std::string>{"r1 lasting", "r2 lasting"}));
    const std::vector<PendingNotice> left = outbox.pending(1)[1];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().text, "r2");
    EXPECT_EQ(left.front().id, "lasting");
}

TEST(Pipeline, AGroupedNoticeKeepsItsIdWhenMadeAgainOfTheSameParts) {
    std::vector<std::string> ids;
    // Made outside the loop, so both runs share one work dir and whatever the first run writes
    // there.
    test::ScopedWorkDir work("pipeline");
    for (int run = 0; run < 2; ++run) {
        FakeClocks clocks;
        RecordingSender sender;
        Outbox outbox(sender, 1, clocks.hooks());
        outbox.set_grouping(60, join_parts);
        // Held before a crash, their window over: made into one notice again at the start.
        for (int host = 1; host <= 2; ++host) {
            PendingNotice part = new_notice(Channel::email, NoticeKind::alert,
                                            "h" + std::to_string(host) + " down", clocks.wall - 90);
            part.id = "part-" + std::to_string(host);
            part.hold_until = clocks.wall - 30;
            outbox.add(host, "h" + std::to_string(host), part, true);
        }
        outbox.start();
        // One send is expected: the two parts joined into a single notice.
        ASSERT_EQ(wait_for_sends(sender, 1).size(), 1u);
        ids.push_back(sender.ids().front());
    }
    EXPECT_EQ(ids[0], ids[1]);
    // join_parts copies the first part's id, so this checks that the id of the joined notice comes
    // from the outbox and not from join_parts.
    EXPECT_NE(ids[0], "part-1");
}

TEST(Pipeline, TheTeamsCardCarriesTheNoticeWithItsLineEnd) {
    PendingNotice alert =
        new_notice(Channel::teams, NoticeKind::alert, "2026-06-07 03:00:00 db1 down", 1780000000);
    // The card text for an alert ends with "\n", which appears escaped as "\\n" in the expected
    // JSON.
    EXPECT_EQ(build_teams_payload(teams_card_text(alert).c_str()),
              "{\"type\":\"message\",\"attachments\":[{\"contentType\":"
              "\"application/vnd.microsoft.card.adaptive\",\"content\":{\"$schema\":"
              "\"http://adaptivecards.io/schemas/adaptive-card.json\",\"type\":\"AdaptiveCard\","
              "\"version\":\"1.5\",\"body\":[{\"type\":\"TextBlock\",\"text\":"
              "\"2026-06-07 03:00:00 db1 down\\n\",\"weight\":\"Bolder\",\"size\":\"Medium\","
              "\"wrap\":true}]}}]}");
    // The test card carries its text as it is.
    PendingNotice test = new_notice(Channel::teams, NoticeKind::test, "line\n\nline", 0);
    // Unlike the alert, a test notice gets no line end added.
    EXPECT_EQ(teams_card_text(test), "line\n\nline");
}

}  // namespace
}  // namespace hv
