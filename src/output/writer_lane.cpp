/*
 * Lets callers hand texts to a destination without waiting for it: push stores each text in a
 * BoundedLines under the shared mutex and wakes the lane's thread. run takes everything held as
 * one batch and writes it with the mutex released. stop then waits either for run to drain the
 * store and finish, or for a running write to outlast the stall, in which case the thread is
 * detached. All of this state lives in Shared, owned jointly by the lane and the thread, so a
 * detached thread keeps it alive.
 */
#include "output/writer_lane.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace hv {

struct WriterLane::Shared {
    Shared(std::size_t capacity_bytes, BoundedLines::GapNote note, Write w)
        : lines(capacity_bytes, note), write(std::move(w)) {}

    std::mutex lock;
    std::condition_variable work;  // texts queued, or stop
    std::condition_variable done;  // a write returned, or the thread ended
    BoundedLines lines;
    Write write;
    bool stopping = false;
    bool writing = false;
    bool finished = false;
    std::chrono::steady_clock::time_point write_began;
};

WriterLane::WriterLane(std::size_t capacity_bytes, BoundedLines::GapNote note, Write write)
    : shared_(std::make_shared<Shared>(capacity_bytes, note, std::move(write))),
      thread_([shared = shared_] { run(shared); }) {}

WriterLane::~WriterLane() {
    stop(std::chrono::seconds(5));
}

void WriterLane::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
        // When stopping with texts still held, the loop goes on, so everything queued is written
        // before the thread ends.
        s.work.wait(guard, [&s] { return !s.lines.empty() || s.stopping; });
        if (s.lines.empty())
            break;
        std::deque<std::string> batch = s.lines.take_all();
        // writing and write_began let stop time this write against its stall.
        s.writing = true;
        s.write_began = std::chrono::steady_clock::now();
        s.done.notify_all();  // a stop waiting for the end now times this write
        guard.unlock();
        std::string joined;
        for (const std::string& text : batch)
            joined += text;
        // Runs without the mutex, so push never waits on the destination.
        s.write(joined);
        guard.lock();
        s.writing = false;
        s.done.notify_all();
    }
    s.finished = true;
    s.done.notify_all();
}

bool WriterLane::push(std::string text) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (shared_->stopping)
        return false;
    if (shared_->lines.push(std::move(text)))
        shared_->work.notify_one();
    return true;
}

bool WriterLane::stop(std::chrono::milliseconds stall) {
    // After a join or a detach the thread is no longer joinable, so every later call returns true
    // here.
    if (!thread_.joinable())
        return true;
    Shared& s = *shared_;
    std::unique_lock<std::mutex> guard(s.lock);
    s.stopping = true;
    // Texts dropped after the last kept one still get their note at the end.
    s.lines.close_gap();
    s.work.notify_one();
    while (!s.finished) {
        // With a stall of 200 ms and a write begun at t=0, a check at t=200 gives up: detach,
        // false.
        if (s.writing && std::chrono::steady_clock::now() - s.write_began >= stall) {
            thread_.detach();
            return false;
        }
        // A timed wait ends at the stall's deadline or when the write returns; the untimed wait
        // ends when run starts a write (notify above) or finishes.
        if (s.writing)
            s.done.wait_until(guard, s.write_began + stall);
        else
            s.done.wait(guard);
    }
    guard.unlock();
    thread_.join();
    return true;
}

}  // namespace hv
