/*
 * Reloads both configuration files while the monitor runs, and keeps the alert senders working
 * while their settings are replaced. reload_configuration checks each file as -check does, loads
 * them into fresh heap tables, and carries the kept hosts' state over. It then swaps the context
 * under host_state_lock, renumbering and pruning the outbox in the same step. Only after the swap
 * does it update the sender, retry, grouping and quiet hours, log the summary line and save the
 * state. ReloadableSender gives each send its own shared reference to the settings, so replace
 * never alters a send already running.
 */
#include "shell/reload.h"

#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "config/checker.h"
#include "config/monitor_config.h"
#include "monitor/monitor.h"
#include "notify/channel.h"
#include "output/config_report.h"
#include "output/sinks.h"
#include "policy/grouping.h"
#include "policy/quiet_hours.h"
#include "state/reload_plan.h"

namespace hv {
namespace {

// A finding that names its file itself ("hostvigil_host.txt is UTF-16 text; ...") is not
// given the name again.
void refuse(const char* path, const std::string& finding) {
    // For path P: an empty finding logs "reload refused: P cannot be used". A finding that begins
    // with "P " is logged as it stands. Any other finding is logged with P put before it.
    if (finding.empty())
        log_event("reload refused: %s cannot be used", path);
    else if (finding.starts_with(std::string(path) + " "))
        log_event("reload refused: %s", finding.c_str());
    else
        log_event("reload refused: %s %s", path, finding.c_str());
}

// Everything the alert file sets. `from` counts only when the file sets it: the e-mail
// channel fills an empty one itself.
bool same_alert_settings(const AlertSettings& a, const AlertSettings& b) {
    // Secret fields are compared as stored. The context's copy was concealed at start, and the new
    // copy is concealed before this call, so like is compared with like. Quiet hours compare by
    // their text form. The result only decides alerts_changed for the reload line.
    return a.server.view() == b.server.view() && a.email.view() == b.email.view() &&
           a.password.view() == b.password.view() && a.from.view() == b.from.view() &&
           a.to.view() == b.to.view() && a.iamalive.view() == b.iamalive.view() &&
           a.token.view() == b.token.view() && a.chat_id.view() == b.chat_id.view() &&
           a.teams_webhook.view() == b.teams_webhook.view() && a.email_enabled == b.email_enabled &&
           a.telegram_enabled == b.telegram_enabled && a.teams_enabled == b.teams_enabled &&
           a.iamalive_valid == b.iamalive_valid && a.retry_minutes == b.retry_minutes &&
           quiet_hours_text(a.email_quiet_hours) == quiet_hours_text(b.email_quiet_hours) &&
           quiet_hours_text(a.telegram_quiet_hours) == quiet_hours_text(b.telegram_quiet_hours) &&
           quiet_hours_text(a.teams_quiet_hours) == quiet_hours_text(b.teams_quiet_hours) &&
           a.quiet_override_minutes == b.quiet_override_minutes && a.trace == b.trace &&
           a.remind_minutes == b.remind_minutes && a.escalate_minutes == b.escalate_minutes &&
           a.escalate_to.view() == b.escalate_to.view() &&
           a.escalate_chat_id.view() == b.escalate_chat_id.view() &&
           a.heartbeat_summary == b.heartbeat_summary;
}

}  // namespace

// With an empty host the " for " part is left out: "Pending <channel> <kind> dropped: <why>".
void log_dropped_notice(const PendingNotice& notice, const std::string& host, const char* why) {
    log_event("Pending %s %s%s%s dropped: %s", channel_key(notice.channel), kind_key(notice.kind),
              host.empty() ? "" : " for ", host.c_str(), why);
}

ReloadableSender::ReloadableSender(const AlertSettings& alerts)
    : current_(std::make_shared<AlertSettings>(alerts)) {}

// Only the pointer copy happens under the lock; the send runs outside it, so a slow send never
// holds up replace(). The copy keeps these settings alive until the send returns.
SendOutcome ReloadableSender::send(const PendingNotice& notice) {
    std::shared_ptr<AlertSettings> alerts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alerts = current_;
    }
    return ChannelSender(*alerts).send(notice);
}

std::shared_ptr<const AlertSettings> ReloadableSender::current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

// The new settings are allocated before the lock is taken, so the lock covers only the pointer
// swap.
void ReloadableSender::replace(const AlertSettings& alerts) {
    auto fresh = std::make_shared<AlertSettings>(alerts);
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(fresh);
}

void apply_quiet_hours(Outbox& outbox, const AlertSettings& alerts) {
    // Indexed by static_cast of Channel, so the order here must follow the enum's order. The
    // lambdas capture a copy, so later changes to `alerts` do not reach the outbox.
    const std::array<QuietHours, kChannelCount> hours{
        alerts.email_quiet_hours, alerts.telegram_quiet_hours, alerts.teams_quiet_hours};
    outbox.set_quiet_hours(
        [hours](Channel channel, std::int64_t now) {
            return policy::quiet_until(hours[static_cast<std::size_t>(channel)], now);
        },
        [hours](Channel channel, const std::vector<PendingNotice>& parts) {
            const QuietHours& own = hours[static_cast<std::size_t>(channel)];
            // Notices kept from quiet hours that are no longer set go out grouped.
            if (!own.set())
                return policy::combine_notices(channel, parts);
            return policy::quiet_digest(channel, quiet_hours_text(own), parts);
        });
}

bool reload_configuration(MonitorContext& context, Outbox& outbox, ReloadableSender& sender) {
    // The monitor file is checked before the alert file, so its finding is the one reported when
    // both have one. A check result of 0 refuses the reload with the first line the capture
    // collected.
    for (const auto& [path, alert_file] :
         {std::pair{kMonitorConfigFile, 0}, std::pair{kAlertConfigFile, 1}}) {
        ConfigReportCapture capture;
        if (check_config_file(path, alert_file) == 0) {
            refuse(path, capture.first_line());
            return false;
        }
    }
    // The tables are large: they live on the heap until they are copied in.
    auto settings = std::make_unique<MonitorSettings>();
    auto hosts = std::make_unique<HostTable>();
    auto alerts = std::make_unique<AlertSettings>();
    {
        // A file changed again since the check is caught here.
        ConfigReportCapture capture;
        // These use the same key rules as a start. A file that loads but leaves no host to watch
        // is refused too.
        if (load_monitor_config(*settings, *hosts, kMonitorConfigFile, KeyFaults::refused) !=
                MonitorLoadResult::ok ||
            !has_hosts_to_watch(settings->host_count)) {
            refuse(kMonitorConfigFile, capture.first_line());
            return false;
        }
        if (load_alert_config(*alerts, kAlertConfigFile, KeyFaults::refused) !=
            AlertLoadResult::ok) {
            refuse(kAlertConfigFile, capture.first_line());
            return false;
        }
    }
    // Concealed before the comparison and before any copy, so only concealed settings reach the
    // context and the sender.
    conceal_alert_secrets(*alerts);

    const bool alerts_changed = !same_alert_settings(context.alerts, *alerts);
    // Computed from the old table before the swap below replaces it.
    const state::HostChanges changes = state::carry_hosts(
        context.hosts, context.settings.host_count, *hosts, settings->host_count);
    const std::string line =
        state::describe_reload(context.settings, *settings, changes, alerts_changed);
    std::vector<std::pair<std::string, PendingNotice>> dropped;
    std::vector<std::pair<std::string, PendingNotice>> gone_channel;
    {
        // The senders record the state after each send: they see the old table with its
        // notices, or the new one with its renumbered notices, never a mix.
        std::lock_guard<std::mutex> lock(host_state_lock());
        // The dropped notices are only collected while the lock is held. They are logged after it
        // is released, so no event-log write happens under host_state_lock.
        context.hosts = *hosts;
        context.settings = *settings;
        context.alerts = *alerts;
        dropped = outbox.renumber_hosts(changes.new_index);
        // Any channel the new alert settings leave unready loses its pending notices here.
        for (Channel channel : kAllChannels) {
            if (channel_ready(*alerts, channel))
                continue;
            auto gone = outbox.drop_channel(channel);
            gone_channel.insert(gone_channel.end(), std::make_move_iterator(gone.begin()),
                                std::make_move_iterator(gone.end()));
        }
    }
    // Replaced only after the swap, so new sends use the settings that the context now holds.
    sender.replace(*alerts);
    outbox.set_retry_minutes(alerts->retry_minutes);
    outbox.set_grouping(context.settings.group_seconds, policy::combine_notices);
    apply_quiet_hours(outbox, *alerts);
    log_event("%s", line.c_str());
    for (const auto& [host, notice] : dropped)
        log_dropped_notice(notice, host, "the host is no longer configured");
    for (const auto& [host, notice] : gone_channel)
        log_dropped_notice(notice, host, "the channel is not configured");
    console_print("\n%s\n", line.c_str());
    // Saved at once, so the state file matches the renumbered host table.
    save_state(context);
    return true;
}

}  // namespace hv
