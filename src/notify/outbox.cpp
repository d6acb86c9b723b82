#include "notify/outbox.h"

#include <algorithm>

#include "notify/channels.h"
#include "output/fixed_text.h"
#include "output/sinks.h"

namespace hv {
namespace {

// "45 s" below two minutes, whole minutes above.
FixedText<32> duration_text(std::int64_t seconds) {
    FixedText<32> text;
    if (seconds < 120)
        text.format("%lld s", static_cast<long long>(seconds < 0 ? 0 : seconds));
    else
        text.format("%lld min", static_cast<long long>(seconds / 60));
    return text;
}

FixedText<320> failure_text(const SendOutcome& outcome) {
    FixedText<320> text;
    if (outcome.exit_code == -1)
        text.format("curl was not run");
    else
        text.format("curl exit code %d", outcome.exit_code);
    if (!outcome.failure.empty()) {
        text.append(": ");
        text.append(outcome.failure);
    }
    return text;
}

// "Mail alert for db1" for a host's notice, "Mail heartbeat" for the instance's own.
std::string subject_of(const char* channel, NoticeKind kind, const std::string& host) {
    std::string out = std::string(channel) + " " + kind_label(kind);
    if (!host.empty())
        out += " for " + host;
    return out;
}

// Quiet hours end at a time of day: a notice held for them is compared with the wall clock
// this often too, so that a clock set at boot or stepped by time sync does not move the
// digest by the size of the step.
constexpr std::chrono::seconds kQuietRecheck{1};

}  // namespace

std::string combined_notice_id(const std::vector<PendingNotice>& parts) {
    // FNV-1a over the parts' ids in order: the same parts give the same id after a restart.
    std::uint64_t hash = 14695981039346656037ull;
    for (const PendingNotice& part : parts) {
        for (char c : part.id + ",") {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    }
    FixedText<64> id;
    id.format("g%016llx.%llu", static_cast<unsigned long long>(hash),
              static_cast<unsigned long long>(parts.size()));
    return std::string(id.view());
}

Outbox::Clock::time_point Outbox::monotonic_now() const {
    return hooks_.steady_clock ? hooks_.steady_clock() : Clock::now();
}

std::int64_t Outbox::wall_clock() const {
    return hooks_.wall_clock ? hooks_.wall_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void Outbox::poke() {
    wake_.notify_all();
}

RetrySchedule::RetrySchedule() : pauses_{30, 120, 300, 600} {}

RetrySchedule::RetrySchedule(std::vector<std::int64_t> pauses_seconds)
    : pauses_(std::move(pauses_seconds)) {
    if (pauses_.empty())
        pauses_.push_back(600);
}

std::int64_t RetrySchedule::pause_after(std::int32_t failed_tries) const {
    std::size_t i = failed_tries < 1 ? 0 : static_cast<std::size_t>(failed_tries - 1);
    return pauses_[std::min(i, pauses_.size() - 1)];
}

Outbox::Outbox(NoticeSender& sender, std::int32_t retry_minutes, OutboxHooks hooks,
               RetrySchedule schedule)
    : sender_(sender),
      retry_time_(std::chrono::minutes(retry_minutes < 0 ? 0 : retry_minutes)),
      hooks_(std::move(hooks)),
      schedule_(std::move(schedule)) {}

Outbox::~Outbox() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    join_threads();
}

void Outbox::set_grouping(std::int32_t seconds, NoticeCombiner combine) {
    std::lock_guard<std::mutex> lock(mutex_);
    group_seconds_ = seconds < 0 ? 0 : seconds;
    combine_ = std::move(combine);
}

void Outbox::set_quiet_hours(QuietRule quiet_until, NoticeCombiner digest) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quiet_until_ = std::move(quiet_until);
        digest_ = std::move(digest);
        const std::int64_t now = wall_clock();
        const Clock::time_point steady_now = monotonic_now();
        for (std::vector<Entry>& queue : queues_) {
            for (Entry& entry : queue) {
                if (!entry.notice.quiet || entry.notice.hold_until == 0)
                    continue;
                const std::int64_t until =
                    quiet_until_ ? quiet_until_(entry.notice.channel, now) : 0;
                entry.notice.hold_until = until > now ? until : now;
                entry.due = steady_now + std::chrono::seconds(entry.notice.hold_until - now);
            }
        }
    }
    wake_.notify_all();
}

void Outbox::resolve_quiet(int host_index, NoticeKind kind) {
    NoticeKind ended;
    if (kind == NoticeKind::recovery)
        ended = NoticeKind::alert;
    else if (kind == NoticeKind::quality)
        ended = NoticeKind::degraded;
    else
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::vector<Entry>& queue : queues_) {
        for (Entry& entry : queue) {
            if (entry.host_index == host_index && entry.part_hosts.empty() && entry.notice.quiet &&
                entry.notice.kind == ended)
                entry.notice.resolved = true;
        }
    }
}

int Outbox::break_quiet(int host_index) {
    int released = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The open alert may sit behind other held notices of its host (its reminders, a
        // quality notice): it is found wherever it is. Its tries count from now.
        const Clock::time_point now = monotonic_now();
        for (std::vector<Entry>& queue : queues_) {
            Entry* open = nullptr;
            for (Entry& entry : queue) {
                if (entry.host_index != host_index || !entry.part_hosts.empty() ||
                    !entry.notice.quiet || entry.notice.hold_until == 0)
                    continue;
                if (entry.notice.kind == NoticeKind::alert)
                    open = &entry;
                else if (entry.notice.kind == NoticeKind::recovery)
                    open = nullptr;
            }
            if (open == nullptr || open->notice.resolved)
                continue;
            release_one(*open, now);
            open->due = now;
            ++released;
        }
    }
    if (released > 0)
        wake_.notify_all();
    return released;
}

void Outbox::start() {
    for (std::size_t i = 0; i < kChannels; ++i) {
        if (!threads_[i].joinable())
            threads_[i] = std::thread([this, i] { run(static_cast<Channel>(i)); });
    }
}

void Outbox::add(int host_index, const std::string& host, PendingNotice notice, bool restored) {
    if (notice.id.empty())
        notice.id = make_notice_id();
    if (notice.audience == Audience::ordinary)
        notice.audience = audience_by_recipients(notice);
    if (hooks_.queued)
        hooks_.queued(host, notice);
    // The wall-clock times a notice carries become points on the monotonic clock here, once:
    // a notice restored from the file keeps its age and its wait for the next try.
    const std::int64_t now = wall_clock();
    const Clock::time_point steady_now = monotonic_now();
    Entry entry;
    entry.host_index = host_index;
    entry.host = host;
    entry.restored = restored;
    entry.queued =
        steady_now - std::chrono::seconds(std::max<std::int64_t>(0, now - notice.first_queued));
    entry.due = steady_now + std::chrono::seconds(std::max<std::int64_t>(0, notice.next_try - now));
    entry.notice = std::move(notice);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold(entry, now, steady_now);
        const auto channel = static_cast<std::size_t>(entry.notice.channel);
        std::vector<Entry>& queue = queues_[channel];
        const auto older = replaceable(queue, queue.begin(), entry, in_flight_[channel]);
        if (older != queue.end()) {
            replace(*older, std::move(entry));
        } else {
            entry.serial = ++last_serial_;
            queue.push_back(std::move(entry));
        }
    }
    wake_.notify_all();
}

// The pending reminder at or after `from` that `newer` (a reminder) takes the place of: one of
// the same host and route that is not the entry `busy` being sent, with nothing of its host but
// reminders behind it (so the host's notices keep their order), else the end of `queue`.
// Called with the lock held.
std::vector<Outbox::Entry>::iterator Outbox::replaceable(std::vector<Entry>& queue,
                                                         std::vector<Entry>::iterator from,
                                                         const Entry& newer, std::uint64_t busy) {
    if (newer.host_index <= 0 || newer.notice.kind != NoticeKind::reminder)
        return queue.end();
    auto found = queue.end();
    for (auto it = from; it != queue.end(); ++it) {
        const bool of_host = it->host_index == newer.host_index ||
                             std::find(it->part_hosts.begin(), it->part_hosts.end(),
                                       newer.host_index) != it->part_hosts.end();
        if (!of_host)
            continue;
        const bool reminder =
            it->part_hosts.empty() && !it->digest && it->notice.kind == NoticeKind::reminder;
        if (!reminder)
            found = queue.end();  // a later notice of the host: what is before it stays
        else if (found == queue.end() && it->serial != busy && same_route(it->notice, newer.notice))
            found = it;
    }
    return found;
}

// The newest reminder's text, hold and retry budget (its tries count from its queuing, as they
// would have on its own) in the place and under the lasting id of the one it replaces.
void Outbox::replace(Entry& kept, Entry&& newer) {
    newer.serial = kept.serial;
    newer.notice.id = std::move(kept.notice.id);
    kept = std::move(newer);
}

// Holds a host's alert, recovery, reminder or quality notice for its channel's quiet hours, or
// an alert or
// recovery for the open grouping window, opening one when none is
// open. A notice restored from the state file keeps the window it was held for. Called with
// the lock held.
void Outbox::hold(Entry& entry, std::int64_t now, Clock::time_point steady_now) {
    PendingNotice& notice = entry.notice;
    const bool host_notice = entry.host_index > 0 && (notice.kind == NoticeKind::alert ||
                                                      notice.kind == NoticeKind::recovery);
    // Reminders wait through quiet hours too; an escalation's do not: they go to people who
    // asked for them at any hour.
    const bool reminder = entry.host_index > 0 && notice.kind == NoticeKind::reminder &&
                          notice.audience != Audience::escalation;
    const bool quality = entry.host_index > 0 && (notice.kind == NoticeKind::degraded ||
                                                  notice.kind == NoticeKind::quality ||
                                                  notice.kind == NoticeKind::flapping);
    // The instance's own notices wake nobody either; they go out as they are when it ends.
    const bool instance = entry.host_index == 0 && (notice.kind == NoticeKind::offline ||
                                                    notice.kind == NoticeKind::heartbeat);
    if ((host_notice || reminder || quality || instance) && hold_quiet(entry, now, steady_now))
        return;
    notice.quiet = false;
    if (!combine_ || !host_notice) {
        notice.hold_until = 0;
        return;
    }
    if (entry.restored) {
        if (notice.hold_until == 0)
            return;
        // A clock set back since must not stretch the hold beyond one window.
        const std::int64_t left =
            std::clamp<std::int64_t>(notice.hold_until - now, 0, group_seconds_);
        entry.due = steady_now + std::chrono::seconds(left);
        if (left == 0) {
            entry.overdue = true;
            restored_overdue_.insert({entry.host_index, notice.text});
        } else if (window_end_wall_ == 0 || steady_now >= window_end_) {
            // The notices that come next join the window that was open at the stop.
            window_end_wall_ = notice.hold_until;
            window_end_ = entry.due;
        }
        return;
    }
    if (group_seconds_ == 0 || draining_) {
        notice.hold_until = 0;
        return;
    }
    if (window_end_wall_ == 0 || steady_now >= window_end_) {
        window_end_wall_ = now + group_seconds_;
        window_end_ = steady_now + std::chrono::seconds(group_seconds_);
    }
    notice.hold_until = window_end_wall_;
    entry.due = window_end_;
}

// Holds a new host notice through its channel's quiet period, and a restored quiet one until
// the end of the period that holds now (at once into a digest when none does). False when the
// notice is not held for quiet. Called with the lock held.
bool Outbox::hold_quiet(Entry& entry, std::int64_t now, Clock::time_point steady_now) {
    PendingNotice& notice = entry.notice;
    if (entry.restored && !notice.quiet)
        return false;
    const std::int64_t until = quiet_until_ ? quiet_until_(notice.channel, now) : 0;
    if (until <= now) {
        if (!notice.quiet)
            return false;
        notice.hold_until = now;
        entry.due = steady_now;
        return true;
    }
    notice.quiet = true;
    notice.hold_until = until;
    entry.due = steady_now + std::chrono::seconds(until - now);
    return true;
}

// Lets a held notice go out as it is; its tries count from now.
void Outbox::release_one(Entry& entry, Clock::time_point now) {
    entry.notice.hold_until = 0;
    entry.notice.quiet = false;
    entry.queued = now;
}

// Releases the notices of `queue` whose grouping window has ended: several become the one
// notice the combiner makes of them, in the place of the first, in one step under the lock; a
// single one goes out as it is. True when anything was released; `line` then holds the event
// log line to write, if any. Called with the lock held.
bool Outbox::release_held(Channel channel, std::vector<Entry>& queue, Clock::time_point now,
                          std::string& line) {
    // The quiet notices whose period has ended go first, as a digest of their own: ended by
    // the wall clock, or by the monotonic one should the wall clock have been set back.
    // The notices of one quiet period share its end on the wall clock, but their monotonic due
    // times were taken as each came in and may differ by a fraction of a second: the period's
    // end, not each due time, decides what goes into its one digest.
    bool quiet = false;
    std::int64_t period_end = 0;
    const std::int64_t wall = wall_clock();
    for (const Entry& entry : queue) {
        if (entry.notice.quiet && entry.notice.hold_until != 0 &&
            (entry.due <= now || entry.notice.hold_until <= wall)) {
            quiet = true;
            period_end = std::max(period_end, entry.notice.hold_until);
        }
    }
    // One route at a time: the notices held for the same people become one notice, and those
    // of another route (an escalation's) another.
    std::vector<std::size_t> held;
    bool overdue = false;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const PendingNotice& notice = queue[i].notice;
        const bool released =
            quiet ? notice.quiet && notice.hold_until != 0 && notice.hold_until <= period_end
                  : !notice.quiet && notice.hold_until != 0 && queue[i].due <= now;
        if (!released || (!held.empty() && !same_route(queue[held.front()].notice, notice)))
            continue;
        // The instance's own notices are not digested: each goes out as it is.
        if (queue[i].host_index == 0) {
            release_one(queue[i], now);
            return true;
        }
        held.push_back(i);
        overdue = overdue || queue[i].overdue;
    }
    if (held.empty())
        return false;
    const NoticeCombiner& combine = quiet && digest_ ? digest_ : combine_;
    if (overdue && !restored_logged_) {
        restored_logged_ = true;
        line = "Grouped notices from before the restart are sent at once: " +
               std::to_string(restored_overdue_.size());
    }
    if (held.size() == 1 && (!quiet || !digest_)) {
        release_one(queue[held.front()], now);
        return true;
    }
    std::vector<PendingNotice> parts;
    Entry whole;
    // Its tries are counted from its release, not from when its first part was queued.
    whole.queued = now;
    for (std::size_t i : held) {
        const Entry& part = queue[i];
        parts.push_back(part.notice);
        whole.part_hosts.push_back(part.host_index);
        whole.restored = whole.restored || part.restored;
    }
    whole.serial = ++last_serial_;
    whole.due = now;
    whole.digest = quiet;
    whole.notice = combine(channel, parts);
    whole.notice.channel = channel;
    whole.notice.audience = parts.front().audience;
    whole.notice.recipients = parts.front().recipients;
    whole.notice.chat_id = parts.front().chat_id;
    whole.notice.first_queued = parts.front().first_queued;
    for (const PendingNotice& part : parts)
        whole.notice.first_queued = std::min(whole.notice.first_queued, part.first_queued);
    whole.notice.id = combined_notice_id(parts);
    whole.notice.attempts = 0;
    whole.notice.next_try = wall_clock();
    whole.notice.hold_until = 0;
    whole.notice.quiet = false;
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(*it));
    queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(held.front()), std::move(whole));
    return true;
}

std::vector<std::vector<PendingNotice>> Outbox::pending(int host_count) const {
    std::vector<std::vector<PendingNotice>> out(
        static_cast<std::size_t>(host_count < 0 ? 0 : host_count) + 1);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::vector<Entry>& queue : queues_) {
        for (const Entry& entry : queue) {
            if (entry.host_index >= 0 && entry.host_index <= host_count)
                out[static_cast<std::size_t>(entry.host_index)].push_back(entry.notice);
        }
    }
    return out;
}

std::vector<std::pair<std::string, PendingNotice>> Outbox::renumber_hosts(
    const std::vector<int>& new_index) {
    std::vector<std::pair<std::string, PendingNotice>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::vector<Entry>& queue : queues_) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->host_index <= 0) {
                ++it;
                continue;
            }
            const auto old = static_cast<std::size_t>(it->host_index);
            const int now = old < new_index.size() ? new_index[old] : 0;
            if (now > 0) {
                it->host_index = now;
                ++it;
                continue;
            }
            dropped.emplace_back(std::move(it->host), std::move(it->notice));
            it = queue.erase(it);
        }
    }
    return dropped;
}

std::vector<std::pair<std::string, PendingNotice>> Outbox::drop_channel(Channel channel) {
    std::vector<std::pair<std::string, PendingNotice>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry>& queue = queues_[static_cast<std::size_t>(channel)];
    for (Entry& entry : queue)
        dropped.emplace_back(std::move(entry.host), std::move(entry.notice));
    queue.clear();
    return dropped;
}

void Outbox::set_retry_minutes(std::int32_t retry_minutes) {
    std::lock_guard<std::mutex> lock(mutex_);
    retry_time_ = std::chrono::minutes(retry_minutes < 0 ? 0 : retry_minutes);
}

bool Outbox::wait_until_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] {
        return busy_ == 0 && std::all_of(queues_.begin(), queues_.end(),
                                         [](const std::vector<Entry>& q) { return q.empty(); });
    });
}

void Outbox::stop_after_draining(int start_window_seconds) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = true;
        const Clock::time_point now = monotonic_now();
        drain_deadline_ = now + std::chrono::seconds(start_window_seconds);
        // The open window ends now; what is not sent before the threads end is sent at the
        // next start.
        window_end_wall_ = 0;
        const std::int64_t wall = wall_clock();
        for (std::vector<Entry>& queue : queues_) {
            for (Entry& entry : queue) {
                // Quiet notices stay held, pending in the state file.
                if (entry.notice.hold_until != 0 && !entry.notice.quiet) {
                    entry.due = std::min(entry.due, now);
                    entry.notice.hold_until = std::min(entry.notice.hold_until, wall);
                }
            }
        }
    }
    wake_.notify_all();
    join_threads();
}

void Outbox::join_threads() {
    for (std::thread& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

// The first entry that is due and has no earlier entry of its host before it, so a host's
// notices go out in the order they were queued while other hosts pass a notice that waits for
// its retry; a grouped notice counts as an earlier entry of each of its hosts, and grouped
// notices keep their order among themselves. A held notice is never due here: it waits for its
// window's end. Sets `wake` to the earliest time a waiting entry becomes due (`waits` false:
// none waits).
std::vector<Outbox::Entry>::iterator Outbox::next_due(std::vector<Entry>& queue,
                                                      Clock::time_point now,
                                                      Clock::time_point& wake, bool& waits) {
    constexpr int kGroupedLane = -1;
    std::vector<int> hosts_ahead;
    auto ahead = [&hosts_ahead](int host) {
        return std::find(hosts_ahead.begin(), hosts_ahead.end(), host) != hosts_ahead.end();
    };
    auto wake_at = [&](Clock::time_point due) {
        if (!waits || due < wake)
            wake = due;
        waits = true;
    };
    waits = false;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        const bool held = it->notice.hold_until != 0;
        // A held notice's window ends whatever is ahead of it.
        if (held)
            wake_at(it->notice.quiet ? std::min(it->due, now + kQuietRecheck) : it->due);
        // A notice held for quiet hours holds back nothing of its host: what breaks through
        // goes out before the digest.
        if (held && it->notice.quiet)
            continue;
        if (!it->part_hosts.empty()) {
            if (ahead(kGroupedLane))
                continue;
            hosts_ahead.push_back(kGroupedLane);
            hosts_ahead.insert(hosts_ahead.end(), it->part_hosts.begin(), it->part_hosts.end());
        } else {
            if (ahead(it->host_index))
                continue;
            hosts_ahead.push_back(it->host_index);
        }
        if (held)
            continue;
        if (it->due <= now)
            return it;
        wake_at(it->due);
    }
    return queue.end();
}

// Takes the outcome of the send of entry `serial` into its queue: a delivered or given-up
// notice leaves it, a failed one waits for its next try. Returns the event-log line (empty:
// none), which the caller writes once the lock is released.
std::string Outbox::settle(std::vector<Entry>& queue, std::uint64_t serial,
                           const SendOutcome& outcome, SettledSend& settled) {
    auto it = std::find_if(queue.begin(), queue.end(),
                           [serial](const Entry& e) { return e.serial == serial; });
    if (it == queue.end())
        return {};
    Entry& entry = *it;
    PendingNotice& notice = entry.notice;
    std::string what = subject_of(channel_label(notice.channel), notice.kind, entry.host);
    if (entry.digest)
        what = std::string(channel_label(notice.channel)) + " quiet hours digest (" +
               std::to_string(entry.part_hosts.size()) +
               (entry.part_hosts.size() == 1 ? " notice)" : " notices)");
    else if (!entry.part_hosts.empty())
        what = std::string(channel_label(notice.channel)) + " grouped notice (" +
               std::to_string(entry.part_hosts.size()) + " notices)";
    settled.host_index = entry.host_index;
    settled.outcome = outcome;
    // A delivered or given-up notice leaves the queue with its line.
    auto finish = [&](std::string line) {
        settled.final = true;
        settled.notice = std::move(notice);
        queue.erase(it);
        return line;
    };
    if (outcome.exit_code == 0) {
        // The test reports its own verdict.
        if (notice.kind == NoticeKind::test)
            return finish({});
        if (entry.restored || notice.attempts > 0)
            return finish(what + " sent, " +
                          std::string(duration_text(wall_clock() - notice.first_queued).view()) +
                          " late");
        return finish(what + " sent");
    }
    ++notice.attempts;
    const std::string failed = what + " failed (" + std::string(failure_text(outcome).view()) + ")";
    // A test message gets one try; the log still gets the reason of its failure.
    if (notice.kind == NoticeKind::test)
        return finish(failed);
    const std::int64_t pause = schedule_.pause_after(notice.attempts);
    const Clock::time_point due = monotonic_now() + std::chrono::seconds(pause);
    if (retry_time_.count() == 0 || due - entry.queued > retry_time_) {
        FixedText<64> tries;
        tries.format("given up after %d %s", notice.attempts,
                     notice.attempts == 1 ? "try" : "tries");
        return finish(failed + ", " + std::string(tries.view()));
    }
    // A newer reminder queued while this one was being sent takes its place now.
    const auto newer = replaceable(queue, std::next(it), entry, 0);
    if (newer != queue.end()) {
        Entry taken = std::move(*newer);
        queue.erase(newer);
        replace(entry, std::move(taken));
        settled.notice = entry.notice;
        return failed + ", replaced by a newer reminder";
    }
    entry.due = due;
    notice.next_try = wall_clock() + pause;
    settled.notice = notice;
    return failed + ", next try in " + std::string(duration_text(pause).view());
}

void Outbox::run(Channel channel) {
    std::vector<Entry>& queue = queues_[static_cast<std::size_t>(channel)];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = monotonic_now();
        if (draining_ && now > drain_deadline_)
            break;
        std::string group_line;
        if (release_held(channel, queue, now, group_line)) {
            // The state file is told at once, so it never holds both the parts and the whole.
            ++busy_;
            lock.unlock();
            if (!group_line.empty())
                log_event("%s", group_line.c_str());
            if (hooks_.changed)
                hooks_.changed();
            lock.lock();
            --busy_;
            continue;
        }
        Clock::time_point wake;
        bool waits = false;
        auto due = next_due(queue, now, wake, waits);
        if (due == queue.end()) {
            // While draining, what is left waits for a retry: it stays for the state file.
            if (draining_)
                break;
            idle_.notify_all();
            if (waits)
                wake_.wait_until(lock, wake);
            else
                wake_.wait(lock);
            continue;
        }
        const std::uint64_t serial = due->serial;
        in_flight_[static_cast<std::size_t>(channel)] = serial;
        PendingNotice notice = due->notice;
        const bool wants_path = hooks_.path && due->part_hosts.empty() && !due->digest &&
                                notice.attempts == 0 && notice.path.empty();
        const std::string host = wants_path ? due->host : std::string();
        ++busy_;
        lock.unlock();

        if (wants_path) {
            std::string path = hooks_.path(host, notice);
            if (!path.empty()) {
                lock.lock();
                // The entry may have left the queue meanwhile (its host removed by a reload).
                auto it = std::find_if(queue.begin(), queue.end(),
                                       [serial](const Entry& e) { return e.serial == serial; });
                if (it != queue.end())
                    it->notice.path = path;
                lock.unlock();
                notice.path = std::move(path);
            }
        }

        const SendOutcome outcome = sender_.send(notice);
        if (hooks_.counters != nullptr)
            hooks_.counters->count(channel, outcome.exit_code == 0);

        lock.lock();
        SettledSend settled;
        in_flight_[static_cast<std::size_t>(channel)] = 0;
        const std::string line = settle(queue, serial, outcome, settled);
        lock.unlock();
        if (!line.empty())
            log_event("%s", line.c_str());
        if (hooks_.settled)
            hooks_.settled(settled);
        if (hooks_.changed)
            hooks_.changed();
        lock.lock();
        --busy_;
    }
    idle_.notify_all();
}

}  // namespace hv
