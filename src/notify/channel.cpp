/*
 * Answers two questions per channel: whether its settings are complete enough to send, by
 * delegating to that channel's own check, and whether it carries a given notice kind. Only Teams
 * filters kinds.
 */
#include "notify/channel.h"

#include "notify/channels.h"

namespace hv {

bool channel_ready(const AlertSettings& alerts, Channel channel) {
    switch (channel) {
        case Channel::email:
            return email_channel_ready(alerts);
        case Channel::telegram:
            return telegram_channel_ready(alerts);
        case Channel::teams:
            return teams_channel_ready(alerts);
    }
    // A value outside the three enumerators falls through the switch and counts as not ready.
    return false;
}

bool channel_carries(Channel channel, NoticeKind kind) {
    if (channel != Channel::teams)
        return true;
    return kind == NoticeKind::alert || kind == NoticeKind::reminder || kind == NoticeKind::test ||
           kind == NoticeKind::offline || kind == NoticeKind::degraded ||
           kind == NoticeKind::flapping;
}

}  // namespace hv
