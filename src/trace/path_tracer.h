// One path trace per alert, run beside the delivery queue: started when the alert is queued,
// its line taken when the alert's first send is about to start. The checks never wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hv::trace {

/// How long after its start a trace's line is final: an alert waits for its trace at most
/// this long after it was queued.
inline constexpr std::chrono::milliseconds kTraceBound{20000};
/// Traces running at once; more wait for a turn.
inline constexpr int kTracesAtOnce = 4;

/// Runs traces on its own threads, at most `at_once` at a time, one per key: the copies of one
/// alert for several channels share it. Each trace has a deadline, `bound` after its start():
/// the tool is ended a second before it, and one that has not had its turn by then is not run.
/// Every member is safe to call from any thread.
class PathTracer {
  public:
    explicit PathTracer(std::chrono::milliseconds bound = kTraceBound, int at_once = kTracesAtOnce);
    /// Waits for the traces running (each ends at its deadline, or at once when run mode's stop
    /// request is set); traces still waiting are not run.
    ~PathTracer();
    PathTracer(const PathTracer&) = delete;
    PathTracer& operator=(const PathTracer&) = delete;

    /// Starts the trace to `host` for `key` unless one was started for it. Never waits.
    void start(const std::string& key, const std::string& host);

    /// The path line of `key`'s trace (see path_line, not_traced_line), waiting for it until its
    /// deadline at the latest. A key never started (or forgotten: lines are kept a day) starts
    /// now. A trace still waiting for its turn at the deadline is "not traced (too many traces
    /// at once)", one still running "not traced (timed out)".
    std::string line(const std::string& key, const std::string& host);

    /// Traces started so far (each key once).
    int started() const;

  private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { waiting, running, done };
    struct Trace {
        std::string host;
        Phase phase = Phase::waiting;
        Clock::time_point deadline;
        Clock::time_point finished;
        std::string line;
        int waiters = 0;  ///< callers of line() waiting for it: it is not forgotten meanwhile
    };

    void start_locked(const std::string& key, const std::string& host);
    void forget_old_locked(Clock::time_point now);
    void work();
    std::string run_trace(const std::string& host, Clock::time_point deadline) const;

    const std::chrono::milliseconds bound_;
    const int at_once_;  ///< threads started with the first trace; none before it
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable trace_done_;
    std::map<std::string, Trace> traces_;
    std::deque<std::string> waiting_;
    int started_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace hv::trace
