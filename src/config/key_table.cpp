/*
 * Applies each key and value of the monitor file and the alert file to its target through two name
 * tables. Each entry pairs a name with a flag that makes its problems refuse the start, and with a
 * function that stores the value and appends problems. For monitor keys, apply_quality_key gets
 * the first try. note_refusals turns the problems of a refusing key into findings. After every
 * alert line has been read, settle_alert_keys checks the escalation keys against each other
 * through the line numbers the handlers recorded.
 */
#include "config/key_table.h"

#include <cstring>
#include <memory>

#include "config/quality_keys.h"
#include "config/secret.h"
#include "output/config_report.h"

namespace hv {
namespace {

using Problems = std::vector<std::string>;

std::int32_t positive_or(const ConfigValue& value, std::int32_t fallback) {
    // As judge_minutes notes, a value that is no whole number reads as 0, and zero or a negative
    // value falls back: e.g. interval "0" becomes 15.
    const std::int32_t number = parse_config_number(value);
    return number <= 0 ? fallback : number;
}

std::int32_t clamp(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

// A minutes value that is no whole number would read as 0 and switch the feature off without
// a word, so it is a problem as much as one out of range.
void judge_minutes(std::string_view key, const ConfigValue& value, Problems& problems) {
    const std::string_view text = value.view();
    // Accepts digits only, so "-5", "5m" and an empty value are all problems, as is anything above
    // kMaxRemindMinutes.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        parse_config_number(value) > kMaxRemindMinutes)
        problems.push_back(std::string(key) + " must be 0-" + std::to_string(kMaxRemindMinutes));
}

// "yes" or "no", in any mix of cases.
bool is_yes_or_no(std::string_view text) {
    return equals_ignoring_case(text, "yes") || equals_ignoring_case(text, "no");
}

// ---- monitor file ----

using MonitorApply = void (*)(MonitorKeyTarget&, std::string_view key, const ConfigValue&,
                              Problems&);

// Matched exactly against the key's name; refuses_start decides whether note_refusals turns this
// key's problems into findings.
struct MonitorKey {
    std::string_view name;
    bool refuses_start;
    MonitorApply apply;
};

// The record a per-host key lands in; before the first host a scratch record, so the value is
// still judged.
HostRecord& host_of(MonitorKeyTarget& target) {
    // Inside a host block the value goes to that host's record.
    if (target.host != nullptr)
        return *target.host;
    thread_local std::unique_ptr<HostRecord> scratch;
    // A fresh scratch record replaces the last one on each call, so a per-host key before the
    // first host is judged and then thrown away; the reference stays usable only until the next
    // call on the same thread.
    scratch = std::make_unique<HostRecord>();
    return *scratch;
}

// A file name cut to the field's size would name another file: such a name is left out.
void apply_file_name(FixedText<256>& field, std::string_view key, const ConfigValue& value,
                     Problems& problems) {
    // An empty value is reported as a problem but is still stored, as an empty name.
    if (value.empty())
        problems.push_back(std::string(key) + " must name a file");
    else if (value.size() > field.kCapacity)
        problems.push_back(std::string(key) + " is too long");
    if (value.size() <= field.kCapacity)
        field.assign(value);
    else
        field.clear();
}

void apply_maintenance(MonitorKeyTarget& target, const ConfigValue& value, Problems& problems) {
    MaintenanceWindow window;
    // On a malformed value the list is left untouched and only the format problem is reported.
    if (!parse_maintenance_window(value.view(), window)) {
        problems.emplace_back(kMaintenanceFormatProblem);
        return;
    }
    // The window goes to the host in a host block, and otherwise to the global list.
    MaintenanceList& list =
        target.host != nullptr ? target.host->maintenance : target.settings.maintenance;
    if (!add_maintenance_window(list, window))
        problems.push_back("too many maintenance windows (max " +
                           std::to_string(kMaxMaintenanceWindows) + ")");
}

// Global wherever it stands. One that could never be pinged would make every round look
// offline and hold every alert.
void apply_uplink(MonitorKeyTarget& target, const ConfigValue& value, Problems& problems) {
    MonitorSettings& settings = target.settings;
    // Counts uplink lines, not stored addresses, so the "too many" problem is reported once, on
    // the first line past the limit; later extra addresses are dropped without a new problem.
    if (++target.uplink_lines == kMaxUplinks + 1)
        problems.push_back("too many uplink addresses (max " + std::to_string(kMaxUplinks) + ")");
    // An invalid address is never stored, and it does not take one of the kMaxUplinks places.
    if (!is_usable_uplink(value.view()))
        problems.emplace_back("invalid uplink address");
    else if (settings.uplink_count < kMaxUplinks)
        settings.uplinks[static_cast<std::size_t>(settings.uplink_count++)].assign(value);
}

// Looked up with a linear scan in which the first matching name wins.
const MonitorKey kMonitorKeys[] = {
    {"interval", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         t.settings.interval = positive_or(v, 15);
     }},
    {"fast_retry_interval", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         t.settings.fast_retry_interval = positive_or(v, 4);
     }},
    {"pingcount", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         t.settings.pingcount = positive_or(v, 3);
     }},
    {"workers", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems& p) {
         const std::int32_t workers = parse_config_number(v);
         if (workers < 1 || workers > kMaxWorkers)
             p.push_back("workers must be 1-" + std::to_string(kMaxWorkers));
         // A value out of range is reported and then still used: a non-positive value falls back
         // to kDefaultWorkers, and a value that is too large is cut to kMaxWorkers.
         t.settings.workers = clamp(positive_or(v, kDefaultWorkers), 1, kMaxWorkers);
     }},
    {"group_seconds", true,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems& p) {
         // A value that is no number at all would silently mean no grouping.
         const std::string_view text = trim_view(v.view());
         const std::int32_t seconds = parse_config_number(v);
         // Only the first character is tested for a digit, which flags "-1" and a value with no
         // number at all; a value above the limit is flagged and then clamped.
         if (text.empty() || text.front() < '0' || text.front() > '9' || seconds > kMaxGroupSeconds)
             p.push_back("group_seconds must be 0-" + std::to_string(kMaxGroupSeconds));
         t.settings.group_seconds = clamp(seconds, 0, kMaxGroupSeconds);
     }},
    {"schedule", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems& p) {
         if (!parse_round_schedule(v.view(), t.settings.schedule)) {
             // Whatever the parse left behind, a bad value falls back to batch.
             t.settings.schedule = RoundSchedule::batch;
             p.emplace_back("schedule must be batch or window");
         }
     }},
    {"probe", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems& p) {
         // Marked as set even when the value is invalid and falls back to ping.
         t.settings.probe_set = true;
         if (!parse_probe_kind(v.view(), t.settings.probe)) {
             t.settings.probe = ProbeKind::ping;
             p.emplace_back("probe must be ping or icmp");
         }
     }},
    {"instance_name", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         t.settings.instance_name.assign(v);
     }},
    {"status_page", false,
     [](MonitorKeyTarget& t, std::string_view k, const ConfigValue& v, Problems& p) {
         apply_file_name(t.settings.status_page, k, v, p);
     }},
    {"metrics_file", false,
     [](MonitorKeyTarget& t, std::string_view k, const ConfigValue& v, Problems& p) {
         apply_file_name(t.settings.metrics_file, k, v, p);
     }},
    {"uplink", true,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems& p) {
         apply_uplink(t, v, p);
     }},
    {"maintenance", true,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems& p) {
         apply_maintenance(t, v, p);
     }},
    {"timeoutsec", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         // This and the following per-host keys go through host_of, so they land in the current
         // host block or in the scratch record.
         host_of(t).timeoutsec = positive_or(v, 3);
     }},
    {"alertcount", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         host_of(t).alertcount = positive_or(v, 20);
     }},
    {"pinglossmsg", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         host_of(t).pinglossmsg.assign(v);
     }},
    {"pingbackmsg", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         host_of(t).pingbackmsg.assign(v);
     }},
    {"remind_minutes", true,
     [](MonitorKeyTarget& t, std::string_view k, const ConfigValue& v, Problems& p) {
         judge_minutes(k, v, p);
         // After the value is judged it is still clamped and stored, e.g. 999999 becomes
         // kMaxRemindMinutes.
         host_of(t).remind_minutes = clamp(parse_config_number(v), 0, kMaxRemindMinutes);
     }},
    {"tcpfallback", false,
     [](MonitorKeyTarget& t, std::string_view, const ConfigValue& v, Problems&) {
         // Stores 1 for "1" or for anything is_yes_text accepts, and 0 for anything else.
         host_of(t).tcpfallback = is_yes_text(v.view()) || v == "1" ? 1 : 0;
     }},
};

// ---- alert file ----

using AlertApply = void (*)(AlertKeyTarget&, std::string_view key, const ConfigValue&, int line,
                            Problems&);

// Unlike MonitorKey, apply also receives the line number, which some handlers record for
// settle_alert_keys.
struct AlertKey {
    std::string_view name;
    bool refuses_start;
    AlertApply apply;
};

/// Stores a password or token value in plain form. `whole` tells whether the field now holds
/// exactly what the line stood for: false when the secret was cut to the field or held a NUL
/// byte, since scrambling the field back into the file would then lose part of the secret.
template <std::size_t N>
void store_secret(FixedText<N>& field, const ConfigValue& value, bool& whole) {
    char plain[ConfigValue::kCapacity + 1];
    std::size_t length = 0;
    // The reported length may exceed the buffer, so the copy is cut to sizeof plain - 1; whole
    // stays false whenever the plain form is longer than the field or holds a NUL.
    if (reveal_secret_length(value.c_str(), plain, sizeof plain, length)) {
        field.assign(std::string_view(plain, length < sizeof plain ? length : sizeof plain - 1));
        whole = length <= FixedText<N>::kCapacity && std::memchr(plain, '\0', length) == nullptr;
    } else {
        // Not a well-formed scrambled text: the value as written is the secret.
        field.assign(value.view());
        whole = value.size() <= FixedText<N>::kCapacity;
    }
}

// An escalation address list with an empty entry or an entry that is no address.
void judge_address_list(std::string_view rest, Problems& problems) {
    // An empty list fails. Each comma-separated entry must have text on both sides of its '@' and
    // none of the listed characters. A trailing comma yields an empty last entry, which fails, and
    // the first bad entry ends the scan.
    bool ok = !rest.empty();
    while (ok) {
        const std::size_t comma = rest.find(',');
        const std::string_view entry = trim_view(rest.substr(0, comma));
        const std::size_t at = entry.find('@');
        ok = at != std::string_view::npos && at > 0 && at + 1 < entry.size() &&
             entry.find_first_of(" \t;<>\"") == std::string_view::npos;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (!ok)
        problems.emplace_back("escalate_to must be e-mail addresses separated by commas");
}

// A value that is no number reads as 0, which these keys take as their lowest value.
void apply_bounded_minutes(std::int32_t& field, std::string_view key, const ConfigValue& value,
                           Problems& problems) {
    // Negative values are reported as well, then clamped to 0-kMaxRetryMinutes.
    const std::int32_t minutes = parse_config_number(value);
    if (minutes < 0 || minutes > kMaxRetryMinutes)
        problems.push_back(std::string(key) + " must be 0-" + std::to_string(kMaxRetryMinutes));
    field = clamp(minutes, 0, kMaxRetryMinutes);
}

void apply_quiet_hours(QuietHours& field, std::string_view key, const ConfigValue& value,
                       Problems& problems) {
    // A malformed value leaves the channel's quiet hours as they were.
    if (!parse_quiet_hours(value.view(), field))
        problems.push_back(std::string(key) + " must look like \"22:00-07:00\"");
}

// Searched the same way as kMonitorKeys; a name can appear in both tables, e.g. remind_minutes,
// since each file uses its own table.
const AlertKey kAlertKeys[] = {
    {"server", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         t.settings.server.assign(v);
     }},
    {"email", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         t.settings.email.assign(v);
     }},
    {"password", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         store_secret(t.settings.password, v, t.password_whole);
     }},
    {"from", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         t.settings.from.assign(v);
     }},
    {"to", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         t.settings.to.assign(v);
     }},
    {"iamalive", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         t.settings.iamalive.assign(v);
         // Once set, the flag stays: a later address without '@' does not clear it.
         if (t.settings.iamalive.view().find('@') != std::string_view::npos)
             t.settings.iamalive_valid = 1;
     }},
    {"heartbeat_summary", true,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems& p) {
         // Case-sensitive, unlike trace: "Yes" is reported and stored as 0.
         if (v != "yes" && v != "no")
             p.emplace_back("heartbeat_summary must be yes or no");
         t.settings.heartbeat_summary = v == "yes" ? 1 : 0;
     }},
    {"token", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int line, Problems&) {
         store_secret(t.settings.token, v, t.token_whole);
         // Recorded so that settle_alert_keys can tell whether a token was given for
         // escalate_chat_id.
         t.token_line = line;
     }},
    {"chat_id", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         t.settings.chat_id.assign(v);
     }},
    {"teams_webhook", false,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems&) {
         t.settings.teams_webhook.assign(v);
     }},
    {"retry_minutes", false,
     [](AlertKeyTarget& t, std::string_view k, const ConfigValue& v, int, Problems& p) {
         apply_bounded_minutes(t.settings.retry_minutes, k, v, p);
     }},
    {"remind_minutes", true,
     [](AlertKeyTarget& t, std::string_view k, const ConfigValue& v, int, Problems& p) {
         judge_minutes(k, v, p);
         t.settings.remind_minutes = clamp(parse_config_number(v), 0, kMaxRemindMinutes);
     }},
    {"escalate_minutes", true,
     [](AlertKeyTarget& t, std::string_view k, const ConfigValue& v, int line, Problems& p) {
         judge_minutes(k, v, p);
         t.settings.escalate_minutes = clamp(parse_config_number(v), 0, kMaxRemindMinutes);
         // The problems list belongs to this key's verdict alone, so the line is recorded only for
         // a valid value; a valid 0 clears it, and an invalid value leaves any earlier line in
         // place.
         if (p.empty())
             t.escalate_minutes_line = t.settings.escalate_minutes > 0 ? line : 0;
     }},
    {"escalate_to", true,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int line, Problems& p) {
         judge_address_list(v.view(), p);
         t.settings.escalate_to.assign(v);
         // Recorded even when the address list was reported as bad.
         t.escalate_to_line = line;
     }},
    {"escalate_chat_id", true,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int line, Problems& p) {
         if (v.empty())
             p.emplace_back("escalate_chat_id must name a chat");
         t.settings.escalate_chat_id.assign(v);
         // An empty value clears the line, so settle_alert_keys treats the chat as not given.
         t.escalate_chat_id_line = v.empty() ? 0 : line;
     }},
    {"email_quiet_hours", true,
     [](AlertKeyTarget& t, std::string_view k, const ConfigValue& v, int, Problems& p) {
         apply_quiet_hours(t.settings.email_quiet_hours, k, v, p);
     }},
    {"telegram_quiet_hours", true,
     [](AlertKeyTarget& t, std::string_view k, const ConfigValue& v, int, Problems& p) {
         apply_quiet_hours(t.settings.telegram_quiet_hours, k, v, p);
     }},
    {"teams_quiet_hours", true,
     [](AlertKeyTarget& t, std::string_view k, const ConfigValue& v, int, Problems& p) {
         apply_quiet_hours(t.settings.teams_quiet_hours, k, v, p);
     }},
    {"quiet_override_minutes", true,
     [](AlertKeyTarget& t, std::string_view k, const ConfigValue& v, int, Problems& p) {
         apply_bounded_minutes(t.settings.quiet_override_minutes, k, v, p);
     }},
    {"trace", true,
     [](AlertKeyTarget& t, std::string_view, const ConfigValue& v, int, Problems& p) {
         if (!is_yes_or_no(v.view()))
             p.emplace_back("trace must be yes or no");
         // Stores 1 only for what is_yes_text accepts; any other text, reported or not, gives 0.
         t.settings.trace = is_yes_text(v.view()) ? 1 : 0;
     }},
};

}  // namespace

std::string line_finding(int line, std::string_view problem) {
    return "Line " + std::to_string(line) + ": " + std::string(problem);
}

void print_findings(const ConfigFindings& findings) {
    for (const ConfigFinding& finding : findings)
        config_report("%s\n", finding.text.c_str());
}

void note_refusals(const KeyVerdict& verdict, std::string_view line_text, int line_number,
                   ConfigFindings& refusals) {
    // Only keys marked refuses_start with at least one problem produce refusals.
    if (!verdict.refuses_start || verdict.problems.empty())
        return;
    // A line that uses the equals separator gets that single finding, in place of the key's own
    // problems.
    if (uses_equals_separator(trim_view(line_text))) {
        refusals.push_back({line_finding(line_number, kEqualsProblem), true});
        return;
    }
    for (const std::string& problem : verdict.problems)
        refusals.push_back({line_finding(line_number, problem), true});
}

KeyVerdict apply_monitor_key(MonitorKeyTarget& target, const ConfigKey& key,
                             const ConfigValue& value) {
    KeyVerdict verdict;
    std::string problem;
    // Before the first host for every host, in a block for its host.
    QualityRules& rules = target.host != nullptr ? target.host->quality : target.settings.quality;
    // A key that the quality rules know never reaches the table below, and its problem does not
    // set refuses_start.
    if (apply_quality_key(rules, key.view(), value.view(), problem)) {
        verdict.known = true;
        if (!problem.empty())
            verdict.problems.push_back(problem);
        return verdict;
    }
    // Linear search; an unknown key leaves known as the verdict defaults it.
    for (const MonitorKey& entry : kMonitorKeys) {
        if (key.view() != entry.name)
            continue;
        verdict.known = true;
        verdict.refuses_start = entry.refuses_start;
        // The table's own name is passed as the key, and problem texts are built from it.
        entry.apply(target, entry.name, value, verdict.problems);
        break;
    }
    return verdict;
}

KeyVerdict apply_alert_key(AlertKeyTarget& target, const ConfigKey& key, const ConfigValue& value,
                           int line) {
    KeyVerdict verdict;
    for (const AlertKey& entry : kAlertKeys) {
        if (key.view() != entry.name)
            continue;
        verdict.known = true;
        verdict.refuses_start = entry.refuses_start;
        entry.apply(target, entry.name, value, line, verdict.problems);
        break;
    }
    return verdict;
}

// Runs once all alert lines have been applied; each finding goes in with the same flag
// note_refusals uses for refusals.
void settle_alert_keys(AlertKeyTarget& target, ConfigFindings& findings) {
    if (target.escalate_minutes_line > 0 && target.escalate_to_line == 0 &&
        target.escalate_chat_id_line == 0)
        findings.push_back({line_finding(target.escalate_minutes_line,
                                         "escalate_minutes needs escalate_to or escalate_chat_id"),
                            true});
    // Recipients without a time would never hear of anything.
    if (target.escalate_minutes_line == 0) {
        if (target.escalate_to_line > 0)
            findings.push_back(
                {line_finding(target.escalate_to_line, "escalate_to needs escalate_minutes"),
                 true});
        if (target.escalate_chat_id_line > 0)
            findings.push_back({line_finding(target.escalate_chat_id_line,
                                             "escalate_chat_id needs escalate_minutes"),
                                true});
    }
    // This finding carries no line number, because the missing key has no line.
    if (target.escalate_chat_id_line > 0 && target.token_line == 0)
        findings.push_back({"escalate_chat_id needs a Telegram token", true});
}

}  // namespace hv
