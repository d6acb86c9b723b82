#include <array>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "monitor/monitor.h"
#include "notify/outbox.h"
#include "notify/route.h"
#include "output/sinks.h"
#include "platform/stop.h"
#include "policy/uplink.h"

namespace hv {
namespace {

// One echo request with ping's usual wait: the whole check takes about one timeout, since all
// uplinks are pinged at once.
constexpr int kUplinkTimeoutSeconds = 3;
constexpr int kUplinkPingCount = 1;

bool uplink_answers(MonitorServices& services, ProbeKind kind, const char* address) {
    StatusText status;
    const PingResult ping =
        services.probe(kind, address, kUplinkTimeoutSeconds, kUplinkPingCount, status);
    // A ping cut short by the stop request is no verdict on the link; the caller sees the stop.
    return ping.interrupted || ping.replies > 0;
}

// Hosts whose last check left them down. An offline round never takes a host down (its count
// does not advance), so at the end of an offline period these were down before it began.
// Called with the host-state lock held.
std::vector<std::string> hosts_down(const MonitorContext& context) {
    std::vector<std::string> names;
    const int host_count = context.settings.host_count;
    for (int i = 1; i <= host_count && i <= kMaxHosts; ++i) {
        const HostRecord& record = context.hosts.at(i);
        if (record.fail_count > 0 || record.alert_sent != 0)
            names.emplace_back(record.host.view());
    }
    return names;
}

// Queues the notice that the link is back on every configured channel, as a notice of the
// instance, and ends the offline period in the same step under the host-state lock: a state
// written at any moment holds either the period or its notice, never both and never neither.
void end_offline_period(MonitorContext& context, std::time_t now) {
    std::lock_guard<std::mutex> lock(host_state_lock());
    const std::int64_t since = context.offline_since.load();
    const std::vector<std::string> lines =
        back_online_notice(static_cast<std::time_t>(since), now, hosts_down(context));
    std::string text = lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i)
        text += "\n" + lines[i];
    log_event("Monitor online again: %s", lines[0].c_str());
    if (context.outbox != nullptr) {
        for (PendingNotice& notice : route(context.alerts, NoticeKind::offline, Audience::ordinary,
                                           text, static_cast<std::int64_t>(now))) {
            // An e-mail's subject is one line; the list goes into its body.
            if (notice.channel == Channel::email) {
                notice.text = lines[0];
                notice.body = text + "\n";
            }
            context.outbox->add(0, std::string(), std::move(notice));
        }
    }
    context.offline_since = 0;
}

using Answers = std::array<bool, kMaxUplinks>;

// Pings, all at the same time, the first `count` uplinks that have not answered yet, and marks
// those that answer now.
void ping_uplinks(MonitorServices& services, const MonitorSettings& settings, int count,
                  Answers& answered) {
    std::array<std::thread, kMaxUplinks> threads;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        if (answered[at])
            continue;
        const char* address = settings.uplinks[at].c_str();
        try {
            threads[at] = std::thread([&services, &answered, &settings, at, address] {
                answered[at] = uplink_answers(services, settings.probe, address);
            });
        } catch (const std::system_error&) {
            answered[at] = uplink_answers(services, settings.probe, address);
        } catch (const std::bad_alloc&) {
            answered[at] = uplink_answers(services, settings.probe, address);
        }
    }
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

int count_failed(const Answers& answered, int count) {
    int failed = 0;
    for (int i = 0; i < count; ++i)
        failed += answered[static_cast<std::size_t>(i)] ? 0 : 1;
    return failed;
}

}  // namespace

void check_uplinks(MonitorContext& context, std::time_t round_start) {
    const MonitorSettings& settings = context.settings;
    const int count =
        settings.uplink_count < 0
            ? 0
            : (settings.uplink_count > kMaxUplinks ? kMaxUplinks : settings.uplink_count);
    if (count == 0) {
        // Without uplinks nothing can tell the link is away; an outage recorded by a run that
        // had them ends without a notice.
        context.round_offline = false;
        if (context.offline_since.load() != 0) {
            std::lock_guard<std::mutex> lock(host_state_lock());
            context.offline_since = 0;
        }
        return;
    }

    MonitorServices& services = context.use();
    Answers answered{};
    ping_uplinks(services, settings, count, answered);
    // One lost echo reply must not start an offline period: before one starts, every uplink
    // that did not answer is tried once more, and the round is offline only if a majority
    // failed both tries. An offline period that is already on needs no confirmation to go on.
    if (context.offline_since.load() == 0 && !platform::stop_requested() &&
        link_offline(count, count_failed(answered, count)))
        ping_uplinks(services, settings, count, answered);
    // A stop during the pings leaves the verdict and the period as they were.
    if (platform::stop_requested())
        return;

    std::vector<std::string> failing;
    for (int i = 0; i < count; ++i) {
        if (!answered[static_cast<std::size_t>(i)])
            failing.emplace_back(settings.uplinks[static_cast<std::size_t>(i)].view());
    }
    context.round_offline = link_offline(count, static_cast<int>(failing.size()));
    if (context.round_offline && context.offline_since.load() == 0) {
        {
            std::lock_guard<std::mutex> lock(host_state_lock());
            context.offline_since = static_cast<std::int64_t>(round_start);
        }
        const std::string line = offline_line(failing);
        console_print("%s\n", line.c_str());
        log_event("%s", line.c_str());
        save_state(context);
    } else if (!context.round_offline && context.offline_since.load() != 0) {
        end_offline_period(context, round_start);
        save_state(context);
    }
}

}  // namespace hv
