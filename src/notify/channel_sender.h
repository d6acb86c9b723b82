// The last step of a notice's road: one send on one channel. The delivery queue calls a
// NoticeSender; the real one hands the notice to the channel's curl call.
#pragma once

#include <string>

#include "config/alert_config.h"
#include "notify/notice.h"

namespace hv {

/// What one send did.
struct SendOutcome {
    int exit_code = -1;   ///< curl's exit code: 0 delivered, -1 curl could not be run
    std::string failure;  ///< why a failed send failed, as the channel tells it; may be empty
};

/// Sends one notice on the channel it names. Called on that channel's sender thread, one
/// send per channel at a time.
class NoticeSender {
  public:
    virtual ~NoticeSender() = default;
    virtual SendOutcome send(const PendingNotice& notice) = 0;
};

/// The real channels: an e-mail (the text as subject, the body or else the text as body, to
/// the notice's recipients or else the alert recipients), a Telegram message, a Teams card.
class ChannelSender : public NoticeSender {
  public:
    explicit ChannelSender(AlertSettings& alerts) : alerts_(alerts) {}
    SendOutcome send(const PendingNotice& notice) override;

  private:
    AlertSettings& alerts_;
};

/// The text of the Teams card for `notice`: the notice as an e-mail's body carries it, with its
/// line end; the test card's text as it is.
std::string teams_card_text(const PendingNotice& notice);

}  // namespace hv
