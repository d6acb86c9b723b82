// What one notice says for a storm of alerts and recoveries: the delivery queue holds them for
// a short window and then asks, per channel, for the one notice that stands for them all.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "state/state.h"

namespace hv::policy {

/// The first line of a grouped notice, and the subject of its e-mail:
/// "hostvigil: 14 down, 2 back", "hostvigil: 14 down" or "hostvigil: 2 back".
std::string group_summary(int down, int back);

/// The one notice that `channel` sends for `parts`, the notices held together for it, in
/// their queue order. Every part's own text is listed once per line, the alerts first, then
/// the recoveries. E-mail: the summary as subject, every text in the body. Telegram and Teams:
/// the summary, a line end and the list, cut where the text as the channel sends it (URL-encoded
/// for Telegram, a JSON string for Teams) would no longer fit its room, with a last line
/// "and N more" counting the texts left out. Kind alert when any part is an alert, recovery
/// otherwise; queued when the earliest part was. Id, tries and hold are left to the caller.
/// A single part comes back unchanged.
PendingNotice combine_notices(Channel channel, const std::vector<PendingNotice>& parts);

/// Bytes a text takes as Telegram sends it (its UTF-8 form, URL-encoded) and as a Teams card
/// carries it (its UTF-8 form as a JSON string).
std::size_t telegram_encoded_size(const std::string& text);
std::size_t teams_encoded_size(const std::string& text);

/// The room of a grouped notice's text, in those encoded bytes: what the channel's own
/// encoding takes whole (so the last line is never lost to its cut), and for Telegram never
/// more than the 4096 characters of one message; for Teams with the line end the card adds.
std::size_t telegram_group_room();
std::size_t teams_group_room();

}  // namespace hv::policy
