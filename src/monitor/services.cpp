/*
 * Gives the monitor its real probes, worker threads, one-second sleep and wall clock as
 * overridable members, so tests can swap in scripted probes and a fake clock. real() returns one
 * shared instance for production use.
 */
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <utility>

#include "monitor/monitor.h"
#include "probe/probes.h"

namespace hv {

PingResult MonitorServices::ping(const char* host, int timeoutsec, int pingcount,
                                 StatusText& status) {
    return ping_probe(host, timeoutsec, pingcount, status);
}

PingResult MonitorServices::echo(const char* host, int timeoutsec, int pingcount,
                                 StatusText& status) {
    return echo_probe(host, timeoutsec, pingcount, status);
}

bool MonitorServices::echo_round(std::span<const EchoTarget> targets, int pingcount,
                                 std::span<PingResult> results, std::span<StatusText> statuses) {
    // A non-empty result from opening the echo probe means it failed; the round then returns false
    // before any result or status is written.
    if (!open_echo_probe().empty())
        return false;
    echo_probe_all(targets, pingcount, results, statuses);
    return true;
}

FallbackResult MonitorServices::tcp_fallback(const char* host, int timeoutsec, StatusText& status) {
    return tcp_fallback_probe(host, timeoutsec, status);
}

std::thread MonitorServices::start_worker(MonitorContext& context, WorkerSlot* slot,
                                          std::function<void()> on_end) {
    // The thread holds context by reference and slot by pointer, so both must outlive it; a
    // non-empty on_end runs on the worker after check_host returns.
    return std::thread([&context, slot, on_end = std::move(on_end)] {
        check_host(context, slot);
        if (on_end)
            on_end();
    });
}

void MonitorServices::sleep_one_second() {
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::int64_t MonitorServices::wall_time() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

MonitorServices& MonitorServices::real() {
    // A function-local static is built once, on first call, even when called from several threads.
    static MonitorServices services;
    return services;
}

}  // namespace hv
