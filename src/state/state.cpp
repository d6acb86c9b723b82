#include "state/state.h"
#include "output/text_scan.h"

#include <ctime>
#include <limits>
#include <span>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "config/syntax.h"
#include "platform/files.h"
#include "state/hex_bytes.h"
#include "state/schema.h"

namespace hv::state {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxFileBytes = 16u << 20;

// Looks up one optional member of `object`. Each reader returns false only when the key is
// there with a value it cannot take; a missing key leaves the target at its default.
class FieldReader {
  public:
    FieldReader(const json& object, std::string& reason, const char* where)
        : object_(object), reason_(reason), where_(where) {}

    bool integer(const char* key, std::int64_t& target, std::int64_t low, std::int64_t high) {
        auto it = object_.find(key);
        if (it == object_.end())
            return true;
        if (!it->is_number_integer())
            return fail(key, "is not a whole number");
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(key, "is out of range");
        std::int64_t value = it->get<std::int64_t>();
        if (value < low || value > high)
            return fail(key, "is out of range");
        target = value;
        return true;
    }
    bool integer(const char* key, std::int32_t& target, std::int32_t low, std::int32_t high) {
        std::int64_t value = target;
        if (!integer(key, value, low, high))
            return false;
        target = static_cast<std::int32_t>(value);
        return true;
    }
    bool boolean(const char* key, bool& target) {
        auto it = object_.find(key);
        if (it == object_.end())
            return true;
        if (!it->is_boolean())
            return fail(key, "is not true or false");
        target = it->get<bool>();
        return true;
    }
    bool text(const char* key, std::string& target, bool required = false) {
        auto it = object_.find(key);
        if (it == object_.end())
            return required ? fail(key, "is missing") : true;
        if (!it->is_string())
            return fail(key, "is not a text");
        target = it->get<std::string>();
        return true;
    }

  private:
    bool fail(const char* key, const char* problem) {
        reason_ = std::string(where_) + " \"" + key + "\" " + problem;
        return false;
    }
    const json& object_;
    std::string& reason_;
    const char* where_;
};

// Reads every field of `fields` into `record`; false at the first one the reader cannot take.
template <class Record>
bool read_fields(FieldReader& reader, std::span<const Field<Record>> fields, Record& record) {
    for (const Field<Record>& field : fields) {
        const bool ok = std::visit(
            [&](auto member) {
                auto& target = record.*member;
                using T = std::remove_reference_t<decltype(target)>;
                if constexpr (std::is_same_v<T, bool>)
                    return reader.boolean(field.key, target);
                else if constexpr (std::is_same_v<T, std::string>)
                    return reader.text(field.key, target);
                else
                    return reader.integer(field.key, target, static_cast<T>(field.low),
                                          static_cast<T>(field.high));
            },
            field.member);
        if (!ok)
            return false;
    }
    return true;
}

// Writes the fields of `fields` into `item`: those written only when set, only when they
// differ from a fresh record's.
template <class Record>
void write_fields(json& item, std::span<const Field<Record>> fields, const Record& record) {
    static const Record defaults{};
    for (const Field<Record>& field : fields) {
        std::visit(
            [&](auto member) {
                if (field.written == Written::always || record.*member != defaults.*member)
                    item[field.key] = record.*member;
            },
            field.member);
    }
}

// Resets every whole number of `fields` in `record` that is not sane at `now`, with a line
// naming it in `notes` (`where` says whose it is).
template <class Record>
void sanitize_fields(std::span<const Field<Record>> fields, Record& record, std::int64_t now,
                     const std::string& where, std::vector<std::string>& notes) {
    static const Record defaults{};
    for (const Field<Record>& field : fields) {
        std::visit(
            [&](auto member) {
                auto& value = record.*member;
                using T = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                    if (is_sane(field, value, now))
                        return;
                    notes.push_back(where + "\"" + field.key + "\" " + std::to_string(value) +
                                    " is out of its sane range; reset");
                    value = field.reset_to_now ? static_cast<T>(now) : defaults.*member;
                }
            },
            field.member);
    }
}

// A file written before notices carried their route tells it by the recipients alone: the
// heartbeat's own, or else the escalation's when a notice has any.
bool read_route(const json& item, PendingNotice& notice, std::string& reason) {
    FieldReader field(item, reason, "pending notice:");
    std::string route;
    if (!field.text("route", route))
        return false;
    if (route.empty()) {
        notice.audience = audience_by_recipients(notice);
        return true;
    }
    if (!audience_from_key(route, notice.audience)) {
        reason = "pending notice: unknown route \"" + route + "\"";
        return false;
    }
    return true;
}

bool read_notice(const json& item, PendingNotice& notice, std::string& reason) {
    if (!item.is_object()) {
        reason = "a pending notice is not an object";
        return false;
    }
    FieldReader field(item, reason, "pending notice:");
    std::string channel, kind;
    if (!field.text("channel", channel, true) || !field.text("kind", kind, true) ||
        !field.text("text", notice.text, true) || !read_fields(field, notice_fields(), notice))
        return false;
    if (!channel_from_key(channel, notice.channel)) {
        reason = "pending notice: unknown channel \"" + channel + "\"";
        return false;
    }
    if (!stored_kind_from_key(kind, notice.kind)) {
        reason = "pending notice: unknown kind \"" + kind + "\"";
        return false;
    }
    return read_route(item, notice, reason);
}

bool read_hours(const json& item, std::vector<HourCount>& hours, std::string& reason) {
    if (!item.is_array() || item.size() > 24) {
        reason = "host: \"hours\" is not a list of at most 24 entries";
        return false;
    }
    for (const json& entry : item) {
        if (!entry.is_object()) {
            reason = "an hour entry is not an object";
            return false;
        }
        FieldReader field(entry, reason, "hour:");
        HourCount hour;
        if (!field.integer("hour", hour.hour, 0, kTimeMax) ||
            !field.integer("checks", hour.checks, 0, kTimeMax) ||
            !field.integer("up", hour.up, 0, hour.checks))
            return false;
        hours.push_back(hour);
    }
    return true;
}

bool read_recent(std::string& recent, std::string& reason) {
    if (recent.size() > 60 || recent.find_first_not_of("UD") != std::string::npos) {
        reason = "host: \"recent\" is not a text of at most 60 U and D";
        recent.clear();
        return false;
    }
    return true;
}

bool read_window(std::string& window, std::string& reason) {
    if (window.size() > 60 || window.find_first_not_of("FU") != std::string::npos) {
        reason = "host: \"window\" is not a text of at most 60 F and U";
        window.clear();
        return false;
    }
    return true;
}

// The largest round trip kept per check in the recent list, as the host history keeps it.
constexpr std::int64_t kMaxRecentRttUs = 2'000'000'000;

bool read_recent_rtt(const json& item, std::vector<std::int32_t>& recent, std::string& reason) {
    auto list = item.find("recent_rtt_us");
    if (list == item.end())
        return true;
    bool good = list->is_array() && list->size() <= 60;
    for (std::size_t i = 0; good && i < list->size(); ++i) {
        const json& entry = (*list)[i];
        good = entry.is_number_integer() &&
               (entry.is_number_unsigned() ? entry.get<std::uint64_t>() <= kMaxRecentRttUs
                                           : entry.get<std::int64_t>() >= -1 &&
                                                 entry.get<std::int64_t>() <= kMaxRecentRttUs);
        if (good)
            recent.push_back(static_cast<std::int32_t>(entry.get<std::int64_t>()));
    }
    if (!good) {
        reason = "host: \"recent_rtt_us\" is not a list of at most 60 round trips";
        recent.clear();
    }
    return good;
}

bool read_sends(const json& document, std::vector<SendTotals>& sends, std::string& reason) {
    auto it = document.find("sends");
    if (it == document.end())
        return true;
    if (!it->is_object()) {
        reason = "\"sends\" is not an object";
        return false;
    }
    for (Channel c : kAllChannels) {
        auto entry = it->find(channel_key(c));
        if (entry == it->end())
            continue;
        if (!entry->is_object()) {
            reason = "\"sends\" entry is not an object";
            return false;
        }
        FieldReader field(*entry, reason, "sends:");
        SendTotals totals;
        totals.channel = c;
        if (!field.integer("ok", totals.ok, 0, kTimeMax) ||
            !field.integer("failed", totals.failed, 0, kTimeMax))
            return false;
        sends.push_back(totals);
    }
    return true;
}

bool read_pending(const json& list, std::vector<PendingNotice>& pending, const char* where,
                  std::string& reason) {
    if (!list.is_array()) {
        reason = std::string(where) + " \"pending\" is not a list";
        return false;
    }
    for (const json& entry : list) {
        PendingNotice notice;
        if (!read_notice(entry, notice, reason))
            return false;
        pending.push_back(std::move(notice));
    }
    return true;
}

json pending_json(const std::vector<PendingNotice>& pending) {
    json list = json::array();
    for (const PendingNotice& notice : pending) {
        json item = {{"channel", channel_key(notice.channel)},
                     {"kind", kind_key(notice.kind)},
                     {"text", notice.text}};
        write_fields(item, notice_fields(), notice);
        if (notice.audience != Audience::ordinary)
            item["route"] = audience_key(notice.audience);
        list.push_back(std::move(item));
    }
    return list;
}

// A host text that is not UTF-8 (a configuration saved in a legacy code page) cannot go into
// "host" as it stands: there it is written with U+FFFD for each stray byte, for people and
// other readers, and its exact bytes go beside it under "host_bytes" as two lowercase hex
// digits per byte ("6ee473" for "n\xe4s"), so that it matches its configured host again at the
// next start. A UTF-8 host text writes no "host_bytes", so its record reads as it always did.
// Takes "host_bytes" over "host" when it is there; anything but pairs of hex digits is refused
// like any other damaged value.
bool read_host_bytes(const json& item, std::string& host, std::string& reason) {
    auto it = item.find("host_bytes");
    if (it == item.end())
        return true;
    const std::string* digits = it->get_ptr<const std::string*>();
    if (digits == nullptr || !bytes_from_hex(*digits, host)) {
        reason = "host: \"host_bytes\" is not a text of hex digit pairs";
        return false;
    }
    return true;
}

bool read_host(const json& item, HostState& host, std::string& reason) {
    if (!item.is_object()) {
        reason = "a host entry is not an object";
        return false;
    }
    FieldReader field(item, reason, "host:");
    if (!field.text("host", host.host, true) || !read_host_bytes(item, host.host, reason) ||
        !read_fields(field, host_fields(), host) || !field.text("recent", host.recent) ||
        !read_recent(host.recent, reason) || !read_recent_rtt(item, host.recent_rtt_us, reason) ||
        !field.text("window", host.window) || !read_window(host.window, reason))
        return false;
    auto hours = item.find("hours");
    if (hours != item.end() && !read_hours(*hours, host.hours, reason))
        return false;
    auto pending = item.find("pending");
    return pending == item.end() || read_pending(*pending, host.pending, "host:", reason);
}

json host_json(const HostState& host) {
    json hours = json::array();
    for (const HourCount& hour : host.hours)
        hours.push_back({{"hour", hour.hour}, {"checks", hour.checks}, {"up", hour.up}});
    json item = {
        {"host", to_utf8_text(host.host)},
        {"pending", pending_json(host.pending)},
        {"recent", host.recent},
        {"hours", std::move(hours)},
    };
    write_fields(item, host_fields(), host);
    if (!is_utf8_text(host.host))
        item["host_bytes"] = hex_bytes(host.host);
    if (!host.recent_rtt_us.empty())
        item["recent_rtt_us"] = host.recent_rtt_us;
    if (!host.window.empty())
        item["window"] = host.window;
    return item;
}

// Host and result texts come from the configuration and from ping's output, which need not be
// UTF-8: such bytes are replaced instead of failing the whole write.
std::string pretty(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// One host's object as it stands in the pretty-printed list: four spaces deeper.
constexpr std::string_view kHostIndent = "    ";

std::size_t indented_size(const std::string& text) {
    std::size_t lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    return text.size() + lines * kHostIndent.size();
}

void append_indented(std::string& out, const std::string& text) {
    out += kHostIndent;
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += kHostIndent;
    }
}

}  // namespace

// The file is as json::dump(2) prints the whole document, but the hosts, whose round-trip
// histories make up most of it, are turned into text one at a time, and the text is put
// together in a buffer of its final size: neither the whole tree nor a growing copy of the
// text is held at once.
std::string to_json(const Snapshot& snapshot) {
    json sends = json::object();
    for (const SendTotals& totals : snapshot.sends)
        sends[channel_key(totals.channel)] = {{"ok", totals.ok}, {"failed", totals.failed}};
    json document = {
        {"version", kStateVersion}, {"sends", std::move(sends)}, {"hosts", json::array()}};
    write_fields(document, snapshot_fields(), snapshot);
    if (!snapshot.pending.empty())
        document["pending"] = pending_json(snapshot.pending);
    const std::string outer = pretty(document);
    // The empty list's place: a key at the top level starts a line two spaces in, and a line
    // break inside a string value is written escaped.
    constexpr std::string_view kSlot = "\n  \"hosts\": []";
    const std::size_t slot = outer.find(kSlot) + kSlot.size() - 2;
    if (snapshot.hosts.empty())
        return outer + "\n";

    constexpr std::string_view kOpen = "[\n", kBetween = ",\n", kClose = "\n  ]";
    std::size_t size = outer.size() - 2 + kOpen.size() + kClose.size() + 1 +
                       (snapshot.hosts.size() - 1) * kBetween.size();
    for (const HostState& host : snapshot.hosts)
        size += indented_size(pretty(host_json(host)));

    std::string out;
    out.reserve(size);
    out.append(outer, 0, slot);
    out += kOpen;
    for (std::size_t i = 0; i < snapshot.hosts.size(); ++i) {
        if (i != 0)
            out += kBetween;
        append_indented(out, pretty(host_json(snapshot.hosts[i])));
    }
    out += kClose;
    out.append(outer, slot + 2);
    out += '\n';
    return out;
}

bool from_json(std::string_view text, Snapshot& out, std::string& reason) {
    out = Snapshot{};
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) {
        reason = "not valid JSON";
        return false;
    }
    if (!document.is_object()) {
        reason = "not a JSON object";
        return false;
    }
    auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != kStateVersion) {
        reason = "format version is not " + std::to_string(kStateVersion);
        return false;
    }
    auto hosts = document.find("hosts");
    if (hosts == document.end() || !hosts->is_array()) {
        reason = "\"hosts\" is not a list";
        return false;
    }
    Snapshot snapshot;
    FieldReader field(document, reason, "state:");
    if (!read_fields(field, snapshot_fields(), snapshot) ||
        !read_sends(document, snapshot.sends, reason))
        return false;
    auto pending = document.find("pending");
    if (pending != document.end() && !read_pending(*pending, snapshot.pending, "state:", reason))
        return false;
    for (const json& item : *hosts) {
        HostState host;
        if (!read_host(item, host, reason))
            return false;
        snapshot.hosts.push_back(std::move(host));
    }
    out = std::move(snapshot);
    return true;
}

LoadResult load_state(const char* path, Snapshot& out, std::string& reason) {
    out = Snapshot{};
    std::string text;
    switch (platform::read_regular_file(path, kMaxFileBytes, text)) {
        case platform::ReadOutcome::read:
            break;
        case platform::ReadOutcome::missing:
            return LoadResult::missing;
        case platform::ReadOutcome::directory:
            reason = "it is a directory";
            return LoadResult::directory;
        case platform::ReadOutcome::link:
            reason = "it is a symbolic link";
            return LoadResult::ignored;
        case platform::ReadOutcome::not_regular:
            reason = "it is not a regular file";
            return LoadResult::ignored;
        case platform::ReadOutcome::unreadable:
            // A path that exists but cannot be opened (no permission) is not a first start.
            reason = "it cannot be read";
            return LoadResult::ignored;
        case platform::ReadOutcome::too_large:
            reason = "it is larger than 16 MiB";
            return LoadResult::ignored;
    }
    if (!from_json(text, out, reason))
        return LoadResult::ignored;
    out.resets = sanitize(out, static_cast<std::int64_t>(std::time(nullptr)));
    return LoadResult::loaded;
}

std::vector<std::string> sanitize(Snapshot& snapshot, std::int64_t now) {
    std::vector<std::string> notes;
    sanitize_fields(snapshot_fields(), snapshot, now, "state: ", notes);
    for (SendTotals& totals : snapshot.sends) {
        for (std::int64_t* count : {&totals.ok, &totals.failed}) {
            if (*count > kEventCountBound) {
                notes.push_back(std::string("sends: \"") + channel_key(totals.channel) + "\" " +
                                std::to_string(*count) + " is out of its sane range; reset");
                *count = 0;
            }
        }
    }
    auto notices = [&](std::vector<PendingNotice>& pending, const std::string& owner) {
        for (PendingNotice& notice : pending)
            sanitize_fields(notice_fields(), notice, now,
                            "pending notice" + owner + " (" + kind_key(notice.kind) + "): ", notes);
    };
    notices(snapshot.pending, "");
    for (HostState& host : snapshot.hosts) {
        sanitize_fields(host_fields(), host, now, "host " + to_utf8_text(host.host) + ": ", notes);
        notices(host.pending, " of " + to_utf8_text(host.host));
    }
    return notes;
}

bool save_state(const char* path, const Snapshot& snapshot) {
    return platform::replace_file_whole(path, to_json(snapshot),
                                        platform::ReplacePolicy::regular_private);
}

}  // namespace hv::state
