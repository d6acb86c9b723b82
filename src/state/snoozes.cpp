/*
 * Reads and writes the snoozes file as JSON. load_snoozes reads a bounded regular file, checks the
 * version and the "snoozes" list, parses each entry with read_entry, and keeps only the snoozes
 * still running at `now`. One malformed entry makes the whole file unusable. snoozes_json builds
 * the text that save_snoozes writes in place of the old file in one step.
 */
#include "state/snoozes.h"

#include <nlohmann/json.hpp>

#include "config/syntax.h"
#include "platform/files.h"
#include "state/hex_bytes.h"

namespace hv::state {
namespace {

using nlohmann::json;

// 1 << 20 bytes is the 1 MiB the "too large" reason names.
constexpr std::size_t kMaxSnoozeFileBytes = 1u << 20;
constexpr int kSnoozeVersion = 1;

// "target" must be a string and "until" an integer. A "reason" that is not a string is ignored. A
// "target_bytes" that is present must be a string bytes_from_hex accepts, or the entry is refused.
bool read_entry(const json& item, Snooze& snooze) {
    if (!item.is_object())
        return false;
    auto target = item.find("target");
    auto until = item.find("until");
    if (target == item.end() || !target->is_string() || until == item.end() ||
        !until->is_number_integer())
        return false;
    snooze.target = target->get<std::string>();
    // A target that is not UTF-8 keeps its exact bytes here, so that it still names its host.
    auto bytes = item.find("target_bytes");
    if (bytes != item.end() &&
        (!bytes->is_string() || !bytes_from_hex(bytes->get<std::string>(), snooze.target)))
        return false;
    snooze.until = until->get<std::int64_t>();
    auto reason = item.find("reason");
    if (reason != item.end() && reason->is_string())
        snooze.reason = reason->get<std::string>();
    return true;
}

}  // namespace

SnoozeLoad load_snoozes(const char* path, std::int64_t now, std::vector<Snooze>& out,
                        std::string& reason) {
    // Cleared first, so `out` is empty on every result but `read`.
    out.clear();
    std::string text;
    switch (platform::read_regular_file(path, kMaxSnoozeFileBytes, text)) {
        case platform::ReadOutcome::read:
            break;
        case platform::ReadOutcome::missing:
            return SnoozeLoad::missing;
        case platform::ReadOutcome::too_large:
            reason = "larger than 1 MiB";
            return SnoozeLoad::unusable;
        default:
            reason = "not a readable regular file";
            return SnoozeLoad::unusable;
    }
    // Passing no callback and false for exceptions makes bad JSON yield a discarded value instead
    // of throwing.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        reason = "not JSON";
        return SnoozeLoad::unusable;
    }
    auto version = root.find("version");
    // The version must be an integer equal to 1, so a float such as 1.0 is refused as well.
    if (version == root.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != kSnoozeVersion) {
        reason = "not version 1";
        return SnoozeLoad::unusable;
    }
    auto list = root.find("snoozes");
    if (list == root.end() || !list->is_array()) {
        reason = "no list \"snoozes\"";
        return SnoozeLoad::unusable;
    }
    for (const json& item : *list) {
        Snooze snooze;
        if (!read_entry(item, snooze)) {
            // Entries already kept are dropped as well, so a partly read file gives nothing.
            out.clear();
            reason = "an entry without \"target\" and \"until\"";
            return SnoozeLoad::unusable;
        }
        // A snooze whose `until` equals `now` has ended and is left out.
        if (snooze.until > now)
            out.push_back(std::move(snooze));
    }
    return SnoozeLoad::read;
}

std::string snoozes_json(const std::vector<Snooze>& snoozes) {
    json list = json::array();
    for (const Snooze& snooze : snoozes) {
        // "reason" is written even when empty. "target" is written as readable UTF-8, and the
        // exact bytes follow only when the target is not UTF-8.
        json item = {{"target", to_utf8_text(snooze.target)},
                     {"until", snooze.until},
                     {"reason", to_utf8_text(snooze.reason)}};
        if (!is_utf8_text(snooze.target))
            item["target_bytes"] = hex_bytes(snooze.target);
        list.push_back(std::move(item));
    }
    const json root = {{"version", kSnoozeVersion}, {"snoozes", std::move(list)}};
    // Indented by 2, with a final newline after the closing brace.
    return root.dump(2) + "\n";
}

bool save_snoozes(const char* path, const std::vector<Snooze>& snoozes) {
    return platform::replace_file_whole(path, snoozes_json(snoozes),
                                        platform::ReplacePolicy::regular_public);
}

}  // namespace hv::state
