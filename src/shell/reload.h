// Reading the configuration files again while running: the senders' alert settings that can
// be replaced under them, and the reload itself.
#pragma once

#include <memory>
#include <mutex>

#include "config/alert_config.h"
#include "notify/outbox.h"

namespace hv {

struct MonitorContext;

/// Sends like ChannelSender, with the alert settings in force when each send starts: a send
/// takes its own reference to them under a lock, so replacing them never changes what a
/// running send reads.
class ReloadableSender : public NoticeSender {
  public:
    explicit ReloadableSender(const AlertSettings& alerts);
    SendOutcome send(const PendingNotice& notice) override;
    /// The settings of every send that starts from now on. Any thread.
    void replace(const AlertSettings& alerts);
    /// The settings in force now. Any thread.
    std::shared_ptr<const AlertSettings> current();

  private:
    std::mutex mutex_;
    std::shared_ptr<AlertSettings> current_;
};

/// Checks both configuration files as -check does. With any finding the reload is refused
/// with the event-log line "reload refused: <file> <first finding>" and nothing changes.
/// Otherwise the new settings take effect at once (state::carry_hosts keeps the state of the
/// hosts that stay; the pending notices of a gone host or of a channel no longer configured
/// are dropped with a line each, as a start drops them) and
/// state::describe_reload's line is logged. Main thread, between rounds. True when the new
/// settings took effect.
bool reload_configuration(MonitorContext& context, Outbox& outbox, ReloadableSender& sender);

/// Logs "Pending <channel> <kind>[ for <host>] dropped: <why>" for a notice that will not be
/// sent: its channel or its host is no longer configured.
void log_dropped_notice(const PendingNotice& notice, const std::string& host, const char* why);

/// Gives `outbox` the quiet hours of each channel that `alerts` sets, and the digest that ends
/// them; a channel without quiet hours is never quiet.
void apply_quiet_hours(Outbox& outbox, const AlertSettings& alerts);

}  // namespace hv
