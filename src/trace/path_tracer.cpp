#include "trace/path_tracer.h"

#include <algorithm>
#include <system_error>

#include "config/host_text.h"
#include "output/sinks.h"
#include "platform/process.h"
#include "platform/trace_command.h"
#include "trace/trace_output.h"

namespace hv::trace {
namespace {

/// The tool is ended this long before the deadline, so its line is read and handed on by then.
constexpr std::chrono::milliseconds kCollectMargin{1000};
/// Captured output beyond this is dropped: fifteen hop lines need a fraction of it.
constexpr std::size_t kOutputLimit = 65536;
/// Finished lines are kept this long for the sends of their alert that come late (an alert held
/// through quiet hours that breaks through), and at most this many.
constexpr std::chrono::hours kKeepLines{24};
constexpr std::size_t kMaxKept = 512;

void keep_output(void* context, const char* data, std::size_t size) {
    auto* out = static_cast<std::string*>(context);
    if (out->size() + size <= kOutputLimit)
        out->append(data, size);
}

}  // namespace

PathTracer::PathTracer(std::chrono::milliseconds bound, int at_once)
    : bound_(bound), at_once_(std::max(1, at_once)) {}

PathTracer::~PathTracer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    trace_done_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void PathTracer::start(const std::string& key, const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_locked(key, host);
}

int PathTracer::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

void PathTracer::start_locked(const std::string& key, const std::string& host) {
    if (traces_.count(key) != 0)
        return;
    const Clock::time_point now = Clock::now();
    forget_old_locked(now);
    Trace& trace = traces_[key];
    trace.host = host;
    trace.deadline = now + bound_;
    ++started_;
    waiting_.push_back(key);
    // The threads come with the first trace: an instance that traces nothing keeps none.
    // A thread that cannot be had leaves the trace waiting until its deadline, when it is
    // reported as not traced.
    if (workers_.empty()) {
        try {
            for (int i = 0; i < at_once_; ++i)
                workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
    }
    work_ready_.notify_one();
}

void PathTracer::forget_old_locked(Clock::time_point now) {
    std::vector<std::map<std::string, Trace>::iterator> done;
    for (auto it = traces_.begin(); it != traces_.end(); ++it) {
        if (it->second.phase == Phase::done && it->second.waiters == 0)
            done.push_back(it);
    }
    std::sort(done.begin(), done.end(),
              [](const auto& a, const auto& b) { return a->second.finished < b->second.finished; });
    std::size_t keep = done.size();
    for (auto it : done) {
        if (keep >= kMaxKept || now - it->second.finished > kKeepLines) {
            traces_.erase(it);
            --keep;
        }
    }
}

std::string PathTracer::line(const std::string& key, const std::string& host) {
    std::unique_lock<std::mutex> lock(mutex_);
    start_locked(key, host);
    Trace& trace = traces_.at(key);
    ++trace.waiters;
    trace_done_.wait_until(lock, trace.deadline,
                           [&] { return stopping_ || trace.phase == Phase::done; });
    --trace.waiters;
    if (trace.phase == Phase::done)
        return trace.line;
    if (trace.phase == Phase::waiting) {
        // Its turn is over before it came: the worker that takes it finds it settled.
        trace.phase = Phase::done;
        trace.finished = Clock::now();
        trace.line = not_traced_line("too many traces at once");
        return trace.line;
    }
    return not_traced_line("timed out");
}

void PathTracer::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        work_ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        const std::string key = waiting_.front();
        waiting_.pop_front();
        auto it = traces_.find(key);
        if (it == traces_.end() || it->second.phase != Phase::waiting)
            continue;
        Trace& trace = it->second;
        // A turn that leaves the tool less than a quarter of the bound would only give a cut
        // trace: the alert is not held for it.
        if (trace.deadline - kCollectMargin - Clock::now() < bound_ / 4) {
            trace.phase = Phase::done;
            trace.finished = Clock::now();
            trace.line = not_traced_line("too many traces at once");
            trace_done_.notify_all();
            continue;
        }
        trace.phase = Phase::running;
        const std::string host = trace.host;
        const Clock::time_point deadline = trace.deadline;
        lock.unlock();
        std::string line = run_trace(host, deadline);
        log_event("Path trace to %s: %s", host.c_str(), line.c_str());
        lock.lock();
        // The map's entries stay where they are; only finished ones are ever forgotten.
        trace.phase = Phase::done;
        trace.finished = Clock::now();
        trace.line = std::move(line);
        trace_done_.notify_all();
    }
}

std::string PathTracer::run_trace(const std::string& host, Clock::time_point deadline) const {
    // A host text that could read as an option is never handed to the tool.
    if (!is_usable_host(host))
        return not_traced_line("host name not usable");
    const std::string tool = platform::trace_tool();
    const std::string tool_path = platform::find_program(tool);
    if (tool_path.empty())
        return not_traced_line(tool + " not found");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - kCollectMargin - Clock::now());
    if (left.count() <= 0)
        return not_traced_line("timed out");

    std::string output;
    platform::ChildRequest request;
    request.argv = platform::trace_argv(tool_path, host);
    request.output = platform::ChildOutput::capture;
    request.sink = keep_output;
    request.sink_context = &output;
    request.time_limit_ms = static_cast<int>(left.count());
    // A stopping monitor ends its traces; the alerts still drained go out with this line.
    request.end_on_stop = true;
    const int exit_code = platform::run_child(request);
    if (exit_code == platform::kChildEndedOnStop)
        return not_traced_line("stopping");
    if (exit_code == -1)
        return not_traced_line(tool + " could not be run");

    const int max_hops = platform::kTraceMaxHops;
    const TraceResult result = platform::trace_format() == platform::TraceFormat::tracepath
                                   ? parse_tracepath(output, max_hops)
                                   : parse_tracert(output, host, max_hops);
    const bool cut = exit_code == platform::kChildTimedOut;
    if (!result.hops_seen && !cut && exit_code != 0)
        return not_traced_line(tool + " exit code " + std::to_string(exit_code));
    const auto bound_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(bound_ + std::chrono::milliseconds(500));
    return path_line(result, cut ? static_cast<int>(bound_seconds.count()) : 0);
}

}  // namespace hv::trace
