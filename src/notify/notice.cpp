/*
 * Turns the state file's keys back into channels, kinds and audiences by scanning the header's
 * name tables, and builds, routes and names pending notices.
 */
#include "notify/notice.h"

#include <ctime>
#include <random>

#include "output/fixed_text.h"
#include "platform/instance.h"

namespace hv {

// Linear scan; `channel` is left untouched when no key matches.
bool channel_from_key(std::string_view key, Channel& channel) {
    for (const ChannelName& name : kChannelNames) {
        if (key == name.key) {
            channel = name.channel;
            return true;
        }
    }
    return false;
}

bool stored_kind_from_key(std::string_view key, NoticeKind& kind) {
    for (const KindName& name : kKindNames) {
        // Unstored kinds are skipped, so "test" fails like an unknown key.
        if (name.stored && key == name.key) {
            kind = name.kind;
            return true;
        }
    }
    return false;
}

bool audience_from_key(std::string_view key, Audience& audience) {
    for (Audience a : {Audience::ordinary, Audience::escalation, Audience::heartbeat}) {
        if (key == audience_key(a)) {
            audience = a;
            return true;
        }
    }
    return false;
}

Audience audience_by_recipients(const PendingNotice& notice) {
    if (notice.kind == NoticeKind::heartbeat)
        return Audience::heartbeat;
    // Example: an alert with empty recipients and chat_id is ordinary; any recipients make it
    // escalation.
    return notice.recipients.empty() && notice.chat_id.empty() ? Audience::ordinary
                                                               : Audience::escalation;
}

bool same_route(const PendingNotice& a, const PendingNotice& b) {
    return a.channel == b.channel && a.audience == b.audience && a.recipients == b.recipients &&
           a.chat_id == b.chat_id;
}

PendingNotice new_notice(Channel channel, NoticeKind kind, std::string text, std::int64_t now) {
    PendingNotice notice;
    notice.channel = channel;
    notice.kind = kind;
    notice.text = std::move(text);
    // Equal times make it due at once; attempts, id and hold_until keep their defaults.
    notice.first_queued = now;
    notice.next_try = now;
    return notice;
}

std::string make_notice_id() {
    std::random_device random;
    FixedText<64> id;
    // Hex time, hex process id and a random value, dot-joined; the random part separates ids made
    // within one second.
    id.format("%llx.%lx.%08x", static_cast<unsigned long long>(std::time(nullptr)),
              static_cast<unsigned long>(platform::current_pid()), static_cast<unsigned>(random()));
    return std::string(id.view());
}

}  // namespace hv
