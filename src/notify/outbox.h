// The delivery queue: the one way out for every notice (alerts, recoveries, the heartbeat and
// the notification test). Producers queue their notices here and go on; one sender thread per
// channel sends them, keeps each host's notices in order, tries failed sends again, counts
// every send and logs its outcome.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notify/channel.h"
#include "notify/channel_sender.h"
#include "notify/notice.h"

namespace hv {

/// The pauses between the tries of a failed send.
class RetrySchedule {
  public:
    /// 30 s, 2 min, 5 min, then every 10 min.
    RetrySchedule();
    /// Pauses in seconds, the last one repeated for ever; an empty list means 10 minutes.
    explicit RetrySchedule(std::vector<std::int64_t> pauses_seconds);

    /// The pause after the `failed_tries`-th failed try (1 after the first failure).
    std::int64_t pause_after(std::int32_t failed_tries) const;

  private:
    std::vector<std::int64_t> pauses_;
};

/// One send that has been settled, handed to OutboxHooks::settled.
struct SettledSend {
    int host_index = 0;  ///< 0: a notice of the instance
    PendingNotice notice;
    SendOutcome outcome;
    bool final = false;  ///< delivered or given up; otherwise it waits for a retry
};

/// What the owner of an outbox wants to hear. Every hook is called on a sender thread with no
/// lock of the outbox held.
struct OutboxHooks {
    /// After each send, so that the caller can record the notices still pending.
    std::function<void()> changed;
    /// After each send, with its outcome.
    std::function<void(const SettledSend&)> settled;
    /// Counts every send by channel and outcome when set.
    SendCounters* counters = nullptr;
    /// Called by add() on the adding thread before the notice joins its queue, with `host` as
    /// add() got it: the moment to start work that the notice's first send will want. Must not
    /// wait: producers call add() holding locks of their own.
    std::function<void(const std::string& host, const PendingNotice&)> queued = {};
    /// Called on the sender thread before the first try of a notice of one host (never a
    /// grouped notice or a digest) that has no path line yet. What it returns, when not empty,
    /// becomes the notice's `path`, kept with it for its later tries and in the state file. It
    /// may wait; the channel sends nothing meanwhile.
    std::function<std::string(const std::string& host, const PendingNotice&)> path = {};
    /// The monotonic clock (durations: windows, retries) and the wall clock (epoch seconds:
    /// quiet hours, the times in the state file); empty: the real ones. Tests drive both and
    /// call Outbox::poke() after moving them.
    std::function<std::chrono::steady_clock::time_point()> steady_clock = {};
    std::function<std::int64_t()> wall_clock = {};
};

/// Makes the one notice a channel sends for several of its notices held together, given in
/// their queue order.
using NoticeCombiner = std::function<PendingNotice(Channel, const std::vector<PendingNotice>&)>;

/// When the quiet period of a channel that holds `now` (epoch seconds) ends, in epoch seconds;
/// 0 when the channel is not quiet at `now`.
using QuietRule = std::function<std::int64_t(Channel, std::int64_t now)>;

/// Owns one sender thread per channel from start() until stop_after_draining() or the
/// destructor. Every member is safe to call from any thread. Retry times are kept on the
/// monotonic clock, so a clock set back or forward neither holds nor hurries a retry; the
/// wall-clock times in each notice are for the state file and the log.
class Outbox {
  public:
    /// `retry_minutes`: how long a failed notice is tried again (0: one try only).
    Outbox(NoticeSender& sender, std::int32_t retry_minutes, OutboxHooks hooks = {},
           RetrySchedule schedule = RetrySchedule());
    /// Ends the sender threads after their sends in flight, sending nothing more.
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    /// Groups a storm: with `seconds` above 0, the first alert or recovery of a host opens a
    /// window of that many seconds, and every alert and recovery queued until it ends is held
    /// with it (`hold_until`, kept in the state file like any pending notice). When it ends,
    /// each channel sends its held notices as the one notice `combine` makes of them, which
    /// takes their place in one step (then `changed` is called); a single held notice goes out
    /// as it is. Notices held before a restart keep their window (at most `seconds` from now)
    /// and go out at once when it has passed, `combine` still given with `seconds` 0. Call
    /// before start() and before the first add(); a later call (a reload) counts from the next
    /// window on, and notices already held keep theirs.
    void set_grouping(std::int32_t seconds, NoticeCombiner combine);

    /// Quiet hours: while `quiet_until` says a channel is quiet, every alert and recovery
    /// queued for it is held (`quiet`, with `hold_until` the end of the quiet period, kept in
    /// the state file) instead of being grouped or sent. When the period ends, the channel sends
    /// them all as the one notice `digest` makes of them, in their queue order, even a single
    /// one. A quiet notice restored from the state file is held until the end of the quiet
    /// period that holds now, and goes into a digest at once when there is none; the orderly
    /// stop leaves quiet notices pending. A later call (a reload) moves the end of the notices
    /// already held to what the new rule says. Without a call nothing is held for quiet.
    void set_quiet_hours(QuietRule quiet_until, NoticeCombiner digest);

    /// Lets the open alert of host `host_index` (its last one held for quiet hours with no
    /// recovery after it, whatever else of the host is held behind it) go out now on each
    /// channel: the host has been down too long to wait. Its tries count from now. Returns how
    /// many were let out.
    int break_quiet(int host_index);

    /// A notice of `kind` for host `host_index` is about to be queued: the quiet notices of
    /// that host it makes out of date are marked `resolved` on every channel, including one
    /// that does not carry `kind` (a recovery resolves the held alerts, a back-to-normal
    /// notice the held degraded ones), so that a digest tells what is still open.
    void resolve_quiet(int host_index, NoticeKind kind);

    /// Wakes the sender threads to look at their queues again (after a test moved its clocks).
    void poke();

    /// Starts the sender threads.
    void start();

    /// Queues `notice` for host `host_index` (named `host` in the event log; 0 and an empty
    /// name for a notice of the instance) behind the host's earlier notices on the same
    /// channel. Gives the notice its lasting id when it has none. `restored`: it comes from
    /// the state file of an earlier run, so it counts as late when sent. Test notices get one
    /// try, and only a failure of theirs is logged here: the test reports its own verdict.
    /// A reminder (an escalation is one too) replaces the host's pending reminder of the same
    /// channel and route, unless that one is being sent or a later notice of the host waits
    /// behind it: it keeps that one's place and lasting id and takes the new text, hold and
    /// retry budget, so at most one reminder per host, channel and route waits, however long
    /// a channel stays down. One being sent is replaced once its send has failed.
    void add(int host_index, const std::string& host, PendingNotice notice, bool restored = false);

    /// The notices not yet delivered, per host index (`host_count` + 1 elements, element 0
    /// for the instance's own), in their queue order; the one in flight included.
    std::vector<std::vector<PendingNotice>> pending(int host_count) const;

    /// After a reload: host `i` of the old table is host `new_index[i]` now, 0 when it is
    /// gone; hosts beyond the list are gone too. A gone host's notices leave the queue
    /// unsent (a send of one already running finishes, unlogged) and are returned with the
    /// host's name, for the caller's log. The instance's own notices (host 0) stay.
    std::vector<std::pair<std::string, PendingNotice>> renumber_hosts(
        const std::vector<int>& new_index);

    /// After a reload that removed `channel`: its notices leave the queue unsent (a send of
    /// one already running finishes, unlogged) and are returned with their hosts' names (empty
    /// for the instance's own and for grouped notices), for the caller's log.
    std::vector<std::pair<std::string, PendingNotice>> drop_channel(Channel channel);

    /// How long failed notices are tried again from now on (0: no new try).
    void set_retry_minutes(std::int32_t retry_minutes);

    /// Waits until every queue is empty and no send or hook runs, at most `timeout`. True when
    /// that happened.
    bool wait_until_idle(std::chrono::milliseconds timeout) const;

    /// The orderly stop: sends that are running finish; notices due now are still sent, but no
    /// send is started once `start_window_seconds` have passed; notices waiting for a retry
    /// stay pending. An open grouping window ends now: what it holds is sent as it stands, or
    /// else stays pending with its window over, to be sent at the next start. Returns when
    /// every sender thread has ended.
    void stop_after_draining(int start_window_seconds);

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        std::uint64_t serial = 0;  ///< tells entries apart while the lock is released for a send
        int host_index = 0;
        std::string host;
        PendingNotice notice;
        bool restored = false;
        Clock::time_point queued;  ///< when the notice was first queued, on the monotonic clock
        Clock::time_point due;     ///< when it may be sent next; for a held one, its window's end
        bool overdue = false;      ///< held before a restart, its window already over when restored
        /// The hosts of a grouped notice's parts (empty: not grouped). A host's later notices
        /// wait behind it, and grouped notices keep their order among themselves.
        std::vector<int> part_hosts;
        bool digest = false;  ///< made of the notices held through a channel's quiet hours
    };
    static constexpr std::size_t kChannels = kChannelCount;

    Clock::time_point monotonic_now() const;
    std::int64_t wall_clock() const;
    void run(Channel channel);
    void join_threads();
    void hold(Entry& entry, std::int64_t now, Clock::time_point steady_now);
    bool hold_quiet(Entry& entry, std::int64_t now, Clock::time_point steady_now);
    void release_one(Entry& entry, Clock::time_point now);
    bool release_held(Channel channel, std::vector<Entry>& queue, Clock::time_point now,
                      std::string& line);
    std::vector<Entry>::iterator next_due(std::vector<Entry>& queue, Clock::time_point now,
                                          Clock::time_point& wake, bool& waits);
    static std::vector<Entry>::iterator replaceable(std::vector<Entry>& queue,
                                                    std::vector<Entry>::iterator from,
                                                    const Entry& newer, std::uint64_t busy);
    static void replace(Entry& kept, Entry&& newer);
    std::string settle(std::vector<Entry>& queue, std::uint64_t serial, const SendOutcome& outcome,
                       SettledSend& settled);

    NoticeSender& sender_;
    std::chrono::seconds retry_time_;  ///< guarded by mutex_
    const OutboxHooks hooks_;
    const RetrySchedule schedule_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable idle_;
    std::array<std::vector<Entry>, kChannels> queues_;
    std::array<std::thread, kChannels> threads_;
    std::uint64_t last_serial_ = 0;
    int busy_ = 0;                                      ///< sends (with their hooks) running now
    std::array<std::uint64_t, kChannels> in_flight_{};  ///< the serial being sent; 0: none
    bool draining_ = false;
    Clock::time_point drain_deadline_;  ///< no send starts after this while draining
    bool stopping_ = false;             ///< end at once, sending nothing more
    std::int32_t group_seconds_ = 0;
    NoticeCombiner combine_;            ///< empty: nothing is held
    std::int64_t window_end_wall_ = 0;  ///< the open grouping window's end, epoch s; 0: none open
    Clock::time_point window_end_;      ///< the same on the monotonic clock
    QuietRule quiet_until_;             ///< empty: no channel is ever quiet
    NoticeCombiner digest_;
    /// Host notices held before a restart whose window was over when restored, by host and text.
    std::set<std::pair<int, std::string>> restored_overdue_;
    bool restored_logged_ = false;
};

/// The lasting id of the one notice made of `parts` (a grouped notice or a digest), derived
/// from the parts' own ids: made again of the same parts after a restart, it keeps its id and
/// so its e-mail's Message-ID.
std::string combined_notice_id(const std::vector<PendingNotice>& parts);

}  // namespace hv
