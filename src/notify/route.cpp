#include "notify/route.h"

#include "notify/channel.h"

namespace hv {
namespace {

// One destination: a channel of an audience and where on it the notice goes. `address` fills
// the recipients or chat and returns false when the audience has none on the channel.
struct RouteRow {
    Audience audience;
    Channel channel;
    bool needs_ready;
    bool (*address)(const AlertSettings& alerts, PendingNotice& notice);
};

bool configured(const AlertSettings&, PendingNotice&) {
    return true;
}

bool escalation_mail(const AlertSettings& alerts, PendingNotice& notice) {
    notice.recipients.assign(alerts.escalate_to.view());
    return !notice.recipients.empty();
}

bool escalation_chat(const AlertSettings& alerts, PendingNotice& notice) {
    notice.chat_id.assign(alerts.escalate_chat_id.view());
    return !notice.chat_id.empty();
}

bool heartbeat_mail(const AlertSettings& alerts, PendingNotice& notice) {
    notice.recipients.assign(alerts.iamalive.view());
    return true;
}

constexpr RouteRow kRoutes[] = {
    {Audience::ordinary, Channel::email, true, configured},
    {Audience::ordinary, Channel::telegram, true, configured},
    {Audience::ordinary, Channel::teams, true, configured},
    {Audience::escalation, Channel::email, true, escalation_mail},
    {Audience::escalation, Channel::telegram, true, escalation_chat},
    // The heartbeat's caller has judged e-mail configured for it (heartbeat_due).
    {Audience::heartbeat, Channel::email, false, heartbeat_mail},
    {Audience::heartbeat, Channel::telegram, true, configured},
};

}  // namespace

std::vector<PendingNotice> route(const AlertSettings& alerts, NoticeKind kind, Audience audience,
                                 const std::string& text, std::int64_t now) {
    std::vector<PendingNotice> out;
    for (const RouteRow& row : kRoutes) {
        if (row.audience != audience || !channel_carries(row.channel, kind) ||
            (row.needs_ready && !channel_ready(alerts, row.channel)))
            continue;
        PendingNotice notice = new_notice(row.channel, kind, text, now);
        notice.audience = audience;
        if (row.address(alerts, notice))
            out.push_back(std::move(notice));
    }
    return out;
}

}  // namespace hv
