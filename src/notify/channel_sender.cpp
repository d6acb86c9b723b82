/*
 * Turns one queued notice into one channel send. ChannelSender::send shapes the notice's text for
 * its channel, calls that channel's curl sender with the shared alert settings, and returns the
 * exit code and failure reason that sender filled in. The path line goes into the e-mail body or
 * the Telegram message, but Teams receives it separately as a card fact.
 */
#include "notify/channel_sender.h"

#include "notify/channels.h"

namespace hv {
namespace {

// The Teams card's "Path" fact: the path line without its label.
std::string_view path_fact(std::string_view path) {
    constexpr std::string_view kLabel = "Path: ";
    // Strips the label only when the text starts with it exactly; "Path: a > b" gives "a > b", and
    // any other text passes through unchanged.
    if (path.substr(0, kLabel.size()) == kLabel)
        path.remove_prefix(kLabel.size());
    return path;
}

}  // namespace

std::string teams_card_text(const PendingNotice& notice) {
    return notice.kind == NoticeKind::test ? notice.text : notice.text + "\n";
}

SendOutcome ChannelSender::send(const PendingNotice& notice) {
    SendOutcome outcome;
    switch (notice.channel) {
        case Channel::email: {
            std::string body = notice.body.empty() ? notice.text + "\n" : notice.body;
            if (!notice.path.empty())
                body += notice.path + "\n";
            // An empty per-notice recipient list falls back to the configured alert recipients.
            const char* to =
                notice.recipients.empty() ? alerts_.to.c_str() : notice.recipients.c_str();
            send_email_alert(alerts_, to, notice.text.c_str(), body.c_str(), &outcome.exit_code,
                             &outcome.failure, notice.id);
            break;
        }
        case Channel::telegram: {
            const std::string text =
                notice.path.empty() ? notice.text : notice.text + "\n" + notice.path;
            send_telegram_alert(alerts_, text.c_str(), &outcome.exit_code, &outcome.failure,
                                notice.chat_id);
            break;
        }
        case Channel::teams:
            send_teams_alert(alerts_, teams_card_text(notice).c_str(), &outcome.exit_code,
                             &outcome.failure, path_fact(notice.path));
            break;
    }
    return outcome;
}

}  // namespace hv
