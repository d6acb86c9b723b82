// The route stage: the one place that decides which channels carry a notice and who receives
// it on each. Producers say what happened and for whom (the ordinary recipients, the
// escalation recipients, the heartbeat address); the route gives one notice per destination.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/alert_config.h"
#include "notify/notice.h"

namespace hv {

/// The notices of `kind` with `text` for `audience`, queued at `now` (epoch seconds), one per
/// channel that carries the kind (channel_carries), is ready when the route needs it
/// (channel_ready), and has recipients for the audience:
///   ordinary    every channel, to its configured recipients;
///   escalation  e-mail to escalate_to, Telegram to escalate_chat_id, each when set;
///   heartbeat   e-mail to iamalive (its caller has judged it due), Telegram to its chat.
/// Each notice carries its route (`audience`, `recipients`, `chat_id`), in channel order.
std::vector<PendingNotice> route(const AlertSettings& alerts, NoticeKind kind, Audience audience,
                                 const std::string& text, std::int64_t now);

}  // namespace hv
