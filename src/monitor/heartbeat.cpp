#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "notify/outbox.h"
#include "notify/route.h"
#include "output/timestamp.h"
#include "platform/clock.h"
#include "policy/muting.h"

namespace hv {
namespace {

using BodyText = FixedText<8192>;

// Room rule: a host line goes in only while the body keeps at least 8 bytes of its buffer
// free; a line that does not fit is left out, and a later, shorter one may still go in.
void append_host_lines(BodyText& body, const MonitorContext& context) {
    const int host_count = context.settings.host_count;
    for (int i = 1; i <= host_count && i <= kMaxHosts; ++i) {
        const HostRecord& record = context.hosts.at(i);
        FixedText<1024> line;
        line.format("Host: %s Last: %s\n", record.host.c_str(),
                    record.last_status.empty() ? "no data" : record.last_status.c_str());
        if (body.size() + line.size() + 8 < 8192)
            body.append(line.view());
    }
}

// "Name (2): a, b", the list cut after 20 names; empty without names.
std::string name_line(const char* label, const std::vector<std::string>& names) {
    if (names.empty())
        return {};
    std::string line = std::string(label) + " (" + std::to_string(names.size()) + "): ";
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
        line += (i > 0 ? ", " : "") + names[i];
    if (names.size() > kShown)
        line += " and " + std::to_string(names.size() - kShown) + " more";
    return line + "\n";
}

// What is still wrong at the heartbeat: the hosts whose last check failed, by state, and the
// muted ones, or that every host is up. Main thread, between rounds.
std::string open_problems(MonitorContext& context) {
    std::vector<std::string> down;
    std::vector<std::string> unreachable;
    std::vector<std::string> snoozed;
    std::vector<std::string> maintenance;
    const int host_count = context.settings.host_count;
    const std::int64_t now = context.use().wall_time();
    for (int i = 1; i <= host_count && i <= kMaxHosts; ++i) {
        const HostRecord& record = context.hosts.at(i);
        std::string name(record.host.view());
        const Muting muting = muting_at(context.settings.maintenance, record.maintenance,
                                        record.host.view(), context.snoozes, now);
        if (muting.reason == MuteReason::snoozed)
            snoozed.push_back(name);
        else if (muting.reason == MuteReason::maintenance)
            maintenance.push_back(name);
        if (record.history.state == HostCondition::unreachable)
            unreachable.push_back(std::move(name));
        else if (record.history.state != HostCondition::up)
            down.push_back(std::move(name));
    }
    if (down.empty() && unreachable.empty() && snoozed.empty() && maintenance.empty())
        return "All " + std::to_string(host_count) + " hosts up\n";
    return name_line("Down", down) + name_line("Unreachable", unreachable) +
           name_line("Snoozed", snoozed) + name_line("In maintenance", maintenance);
}

}  // namespace

bool heartbeat_due(const AlertSettings& alerts, const std::tm& round_start,
                   std::int32_t heartbeat_state) {
    // Once a day has been seen, the first round of any later day sends, whatever its hour: a
    // daylight-saving change may skip hour 0 (America/Santiago on 2024-09-08 goes from 23:59:59
    // to 01:00:00), and a round may run past it.
    return alerts.iamalive_valid != 0 && alerts.email_enabled != 0 && !alerts.iamalive.empty() &&
           round_start.tm_yday != heartbeat_state &&
           (round_start.tm_hour == 0 || heartbeat_state != -1);
}

void send_heartbeat_if_due(MonitorContext& context, std::time_t round_start,
                           std::int32_t& heartbeat_state) {
    const std::tm local = platform::local_time(round_start);
    if (!heartbeat_due(context.alerts, local, heartbeat_state)) {
        // Started after hour 0: this day's heartbeat time has passed, the next day's is due.
        if (heartbeat_state == -1 && local.tm_hour != 0)
            heartbeat_state = local.tm_yday;
        return;
    }

    // The texts carry the time of sending, which may be later than the round start.
    const TimestampText now = timestamp_now();
    const MonitorSettings& settings = context.settings;
    FixedText<256> subject;
    subject.format("hostvigil is up and running at %s", now.c_str());

    BodyText body;
    body.format(
        "hostvigil is up and running at %s\n\nInterval: %d seconds\nFastRetry: %d seconds\n"
        "PingCount: %d\nWorkers: %d\nTargets: %d\n",
        now.c_str(), settings.interval, settings.fast_retry_interval, settings.pingcount,
        settings.workers, settings.host_count);
    const std::string open = context.alerts.heartbeat_summary != 0 ? open_problems(context) : "";
    body.append(open);
    append_host_lines(body, context);

    if (context.outbox != nullptr) {
        BodyText text;
        text.format(
            "IAMALIVE\nhostvigil is running\nTargets: %d\n%sPingCount: %d\nWorkers: %d\n"
            "Time: %s",
            settings.host_count, open.c_str(), settings.pingcount, settings.workers, now.c_str());
        for (PendingNotice& notice :
             route(context.alerts, NoticeKind::heartbeat, Audience::heartbeat, text.c_str(),
                   static_cast<std::int64_t>(std::time(nullptr)))) {
            if (notice.channel == Channel::email) {
                notice.text = subject.c_str();
                notice.body = body.c_str();
            }
            context.outbox->add(0, std::string(), std::move(notice));
        }
    }
    // The day counts as done once its heartbeat is queued: the queue tries it again, the
    // rounds never do.
    heartbeat_state = local.tm_yday;
}

}  // namespace hv
