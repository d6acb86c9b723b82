// The keys of both configuration files, each read in one place: run mode's loaders, -check and
// a reload all take a key's value through this table, so they agree on what it means and on
// what is wrong with it.
#pragma once

#include <string>
#include <vector>

#include "config/alert_config.h"
#include "config/monitor_config.h"
#include "config/syntax.h"

namespace hv {

/// One thing -check says of a file, in its words ("Line 7: trace must be yes or no").
struct ConfigFinding {
    std::string text;            ///< without a line end
    bool refuses_start = false;  ///< run mode does not start on it either
};
using ConfigFindings = std::vector<ConfigFinding>;

/// "Line <line>: <problem>", the form of every finding about one line.
std::string line_finding(int line, std::string_view problem);

/// What -check says of a line written `key = "value"`.
inline constexpr std::string_view kEqualsProblem = "'=' is not supported, use ':' instead";

/// Prints each finding on a line of its own through config_report.
void print_findings(const ConfigFindings& findings);

/// What the table says of one line's value.
struct KeyVerdict {
    bool known = false;          ///< the key is in the table; false for `host`, `parent`, unknowns
    bool refuses_start = false;  ///< a problem of this key stops run mode, as it fails -check
    std::vector<std::string> problems;  ///< -check's texts, without "Line N: "; empty: fine
};

/// Where the lines of the monitor file land while it is read.
struct MonitorKeyTarget {
    MonitorSettings& settings;
    /// The record of the current host block; null before the first `host` line, where the
    /// per-host keys are still judged but change nothing.
    HostRecord* host = nullptr;
    int uplink_lines = 0;  ///< `uplink` lines so far, usable or not
};

/// Applies one monitor-file line through the table: every key but `host` and `parent`. A
/// value with a problem is still applied the way run mode always took it (clamped, or left
/// out), so a caller that does not refuse keeps working as before.
KeyVerdict apply_monitor_key(MonitorKeyTarget& target, const ConfigKey& key,
                             const ConfigValue& value);

/// Where the lines of the alert file land while it is read.
struct AlertKeyTarget {
    AlertSettings& settings;
    bool password_whole = true;     ///< the stored password is the whole secret of its line
    bool token_whole = true;        ///< the same for the token
    int escalate_minutes_line = 0;  ///< line of the last `escalate_minutes` above 0; 0: none
    int escalate_to_line = 0;       ///< line of the last non-empty `escalate_to`; 0: none
    int escalate_chat_id_line = 0;  ///< line of the last non-empty `escalate_chat_id`; 0: none
    int token_line = 0;             ///< line of the last `token`; 0: none
};

/// Adds to `refusals` the findings of one line, number `line_number` with the text `line_text`,
/// that stop a start: what -check says of it when its key refuses (for a line written with '='
/// that is its separator, which -check names instead of the value).
void note_refusals(const KeyVerdict& verdict, std::string_view line_text, int line_number,
                   ConfigFindings& refusals);

/// Applies one alert-file line, number `line`, through the table (every key of the file).
KeyVerdict apply_alert_key(AlertKeyTarget& target, const ConfigKey& key, const ConfigValue& value,
                           int line);

/// What the alert file's keys say together once it is read: escalation needs both its time
/// and someone to escalate to, and a Telegram escalation needs the bot. Every such finding
/// refuses a start.
void settle_alert_keys(AlertKeyTarget& target, ConfigFindings& findings);

}  // namespace hv
