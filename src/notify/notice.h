// The words every stage of a notice's road shares: the channels, the kinds of notice, a notice
// as it waits for delivery, and the one table that names channels and kinds in the state file,
// the event log and the reports. The state file stores these; it does not define them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

/// The channels a notice goes out on: the one list of them in the program.
enum class Channel { email, telegram, teams };
inline constexpr int kChannelCount = 3;

/// What a notice is about. Alerts, reminders of them and recoveries belong to a host; the
/// heartbeat, the notice that the monitor's own link is back (offline) and the notification
/// test belong to the instance. Test notices are never kept in the file. A host's connection
/// quality going bad (degraded) and back to normal (quality), and its flapping starting or
/// ending (flapping), belong to the host too.
enum class NoticeKind {
    alert,
    recovery,
    heartbeat,
    test,
    offline,
    reminder,
    degraded,
    quality,
    flapping
};

/// Who receives a notice on its channel: part of the notice's identity, so that the stages
/// after the route (de-duplication, grouping, quiet hours) never mix notices for different
/// people.
enum class Audience {
    ordinary,    ///< the channel's configured recipients (to, chat_id, the Teams webhook)
    escalation,  ///< escalate_to, escalate_chat_id
    heartbeat,   ///< iamalive by e-mail, the configured chat by Telegram
};

/// "ordinary", "escalation", "heartbeat": the route's name in the state file.
constexpr const char* audience_key(Audience audience) {
    switch (audience) {
        case Audience::escalation:
            return "escalation";
        case Audience::heartbeat:
            return "heartbeat";
        case Audience::ordinary:
            break;
    }
    return "ordinary";
}
/// The audience whose key is `key`; false when none is.
bool audience_from_key(std::string_view key, Audience& audience);

/// One channel's names: `key` in the state file and the reports, `label` in the event log.
struct ChannelName {
    Channel channel;
    const char* key;
    const char* label;
};

/// Every channel, in the order notices are queued and reported.
inline constexpr std::array<ChannelName, kChannelCount> kChannelNames = {{
    {Channel::email, "email", "Mail"},
    {Channel::telegram, "telegram", "Telegram"},
    {Channel::teams, "teams", "Teams"},
}};

/// Every channel, in the order notices are queued and reported.
inline constexpr std::array<Channel, kChannelCount> kAllChannels = {
    Channel::email, Channel::telegram, Channel::teams};

/// One kind's names: `key` in the state file and the event log's dropped-notice lines,
/// `label` in the delivery lines of the event log ("Mail recovery notice for db1 sent").
struct KindName {
    NoticeKind kind;
    const char* key;
    const char* label;
    bool stored;  ///< kept in the state file (a test notice never is)
};

inline constexpr std::array<KindName, 9> kKindNames = {{
    {NoticeKind::alert, "alert", "alert", true},
    {NoticeKind::recovery, "recovery", "recovery notice", true},
    {NoticeKind::heartbeat, "heartbeat", "heartbeat", true},
    {NoticeKind::test, "test", "test message", false},
    {NoticeKind::offline, "offline", "offline notice", true},
    {NoticeKind::reminder, "reminder", "reminder", true},
    {NoticeKind::degraded, "degraded", "degraded notice", true},
    {NoticeKind::quality, "quality", "quality notice", true},
    {NoticeKind::flapping, "flapping", "flapping notice", true},
}};

// The tables are indexed by the enums' values.
constexpr bool names_in_enum_order() {
    for (std::size_t i = 0; i < kChannelNames.size(); ++i)
        if (static_cast<std::size_t>(kChannelNames[i].channel) != i ||
            kAllChannels[i] != kChannelNames[i].channel)
            return false;
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (static_cast<std::size_t>(kKindNames[i].kind) != i)
            return false;
    return true;
}
static_assert(names_in_enum_order());

/// "email", "telegram", "teams".
constexpr const char* channel_key(Channel channel) {
    return kChannelNames[static_cast<std::size_t>(channel)].key;
}
/// "Mail", "Telegram", "Teams".
constexpr const char* channel_label(Channel channel) {
    return kChannelNames[static_cast<std::size_t>(channel)].label;
}
/// "alert", "recovery", "heartbeat", "test", "offline", "reminder", "degraded", "quality",
/// "flapping".
constexpr const char* kind_key(NoticeKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)].key;
}
/// "alert", "recovery notice", "test message", ...
constexpr const char* kind_label(NoticeKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)].label;
}

/// The channel whose key is `key`; false when none is.
bool channel_from_key(std::string_view key, Channel& channel);
/// The kind kept in the state file whose key is `key`; false when none is (also for "test").
bool stored_kind_from_key(std::string_view key, NoticeKind& kind);

/// One notice for one channel that has not been delivered yet.
struct PendingNotice {
    Channel channel = Channel::email;
    NoticeKind kind = NoticeKind::alert;
    std::string text;  ///< the notice as composed (timestamp, message); an e-mail's subject
    std::int64_t first_queued = 0;  ///< when it was queued; seconds since the epoch
    std::int32_t attempts = 0;      ///< sends tried so far, all failed
    std::int64_t next_try = 0;      ///< earliest time of the next send; seconds since the epoch
    /// Names this notice for good, across tries and restarts; a repeated e-mail carries the
    /// same Message-ID, so receivers can tell it is one message. Empty: given when queued.
    std::string id;
    std::string body;        ///< e-mail body; empty: the text and a line end
    std::string recipients;  ///< e-mail recipients, comma-separated; empty: the alert recipients
    std::string chat_id;     ///< Telegram chat; empty: the configured chat_id
    Audience audience = Audience::ordinary;  ///< with `recipients` and `chat_id`, its route
    /// Held for grouping until this time (seconds since the epoch), then sent as part of one
    /// notice per channel with the others held with it; 0: not held.
    std::int64_t hold_until = 0;
    /// Held through its channel's quiet hours rather than for grouping: `hold_until` is the
    /// end of the quiet period, and the notice goes out in that channel's digest.
    bool quiet = false;
    /// A held quiet alert (degraded notice) whose host has recovered (returned to normal
    /// quality) since, on any channel: the digest lists it without the still-open mark.
    bool resolved = false;
    /// The path trace's line ("Path: ..."), taken before the first send of an alert so that
    /// its later tries, also after a restart, carry the same one; empty: none.
    std::string path;
};

/// The audience a notice's own recipients tell: the heartbeat's for a heartbeat, else the
/// escalation's when it has recipients or a chat of its own, else the ordinary one. For
/// notices that do not carry their route (a state file written before they did).
Audience audience_by_recipients(const PendingNotice& notice);

/// True when `a` and `b` go on the same channel to the same people.
bool same_route(const PendingNotice& a, const PendingNotice& b);

/// A notice of `kind` for `channel` with `text`, queued at `now` (epoch seconds) and due then.
PendingNotice new_notice(Channel channel, NoticeKind kind, std::string text, std::int64_t now);

/// A new lasting notice id: the time, the process and a counter, unique on this machine.
std::string make_notice_id();

}  // namespace hv
