// When a channel keeps quiet, and the one digest it sends when its quiet hours end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/quiet_hours.h"
#include "state/state.h"

namespace hv::policy {

/// When the quiet period that holds `now` (epoch seconds) ends, in epoch seconds; 0 when
/// `hours` are not set or `now` is outside them. The end is the wall-clock time `hours.end`
/// in the local zone on that day (mktime with the zone's own daylight-saving rule), so a
/// night that the clocks shorten or lengthen ends at its local end all the same; an end that
/// does not exist that day comes as mktime moves it.
std::int64_t quiet_until(const QuietHours& hours, std::int64_t now);

/// The first line of a digest, and the subject of its e-mail:
/// "hostvigil: quiet hours 22:00-07:00: 3 down, 1 back" ("... 3 down", "... 1 back"), with
/// ", 2 reminders" when reminders were held too ("...: 1 reminder" when only they were), and
/// ", 1 quality notice" for the degraded, back-to-normal and flapping notices held; after the
/// counts of down and back, ", 2 still down" for the alerts whose hosts had not recovered.
std::string quiet_summary(const std::string& hours, int down, int back, int reminders = 0,
                          int quality = 0, int still_down = 0);

/// The one notice `channel` sends when its quiet hours `hours` end, for `parts`, the notices
/// held through them in queue order: the summary, then every part's text in that order (an
/// e-mail lists them in its body; Telegram and Teams cut the list to their room as a grouped
/// notice does). An alert not `resolved` ends with " (still down)", a degraded notice not
/// `resolved` with " (still degraded)": those are what is still open. Sent even for one part, so
/// the reader sees it was held. Kind alert when any part is an alert, recovery otherwise. Id, tries
/// and hold are left to the caller.
PendingNotice quiet_digest(Channel channel, const std::string& hours,
                           const std::vector<PendingNotice>& parts);

}  // namespace hv::policy
