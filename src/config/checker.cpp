#include "config/checker.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/alert_config.h"
#include "config/host_text.h"
#include "config/maintenance.h"
#include "config/monitor_config.h"
#include "config/parents.h"
#include "config/quality_keys.h"
#include "config/syntax.h"
#include "output/config_report.h"
#include "platform/files.h"

namespace hv {
namespace {

/// What the checker has seen of the monitor file so far.
struct MonitorMarks {
    bool interval = false;
    bool fast_retry_interval = false;
    bool pingcount = false;
    bool workers = false;
    int hosts = 0;
    int uplinks = 0;
    bool timeoutsec = false;              ///< in the current host block
    bool alertcount = false;              ///< in the current host block
    std::vector<std::string> host_texts;  ///< every host text, in file order
    std::vector<ParentLine> parents;      ///< `parent` lines inside host blocks
    int maintenance = 0;                  ///< `maintenance` lines in the current block
    std::int32_t pingcount_value = 3;
    std::int32_t alertcount_value = 20;  ///< of the current host block
    QualityRules global_quality;         ///< the rules' keys before the first host
    QualityRules host_quality;           ///< the rules of the current host block
    bool judges_quality = false;         ///< some host's loss or round trip is judged
};

/// What the checker has seen of the alert file so far.
struct AlertMarks {
    bool server = false;
    bool email = false;
    bool password = false;
    bool to = false;
    bool token = false;
    bool chat_id = false;
    int escalate_minutes_line = 0;  ///< the line of a non-zero escalate_minutes; 0: none
    bool escalate_to = false;
    bool escalate_chat_id = false;
};

/// Reports a minutes value outside 0..kMaxRemindMinutes, or one that is not a number (which
/// run mode would read as 0, switching the feature off without a word); false then.
// "no" in any mix of cases, the way `trace` takes "yes".
bool is_no_text(std::string_view text) {
    return text.size() == 2 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'o';
}

bool check_minutes(const ConfigKey& key, const ConfigValue& value, int line_number) {
    const std::string_view text = value.view();
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
        parse_config_number(value) <= kMaxRemindMinutes)
        return true;
    config_report("Line %d: %s must be 0-%d\n", line_number, key.c_str(), kMaxRemindMinutes);
    return false;
}

/// Reports an escalation address list with an empty entry or an entry that is no address.
bool check_address_list(const ConfigValue& value, int line_number) {
    std::string_view rest = value.view();
    bool ok = !rest.empty();
    while (ok) {
        const std::size_t comma = rest.find(',');
        std::string_view entry = trim_view(rest.substr(0, comma));
        const std::size_t at = entry.find('@');
        ok = at != std::string_view::npos && at > 0 && at + 1 < entry.size() &&
             entry.find_first_of(" \t;<>\"") == std::string_view::npos;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (!ok)
        config_report("Line %d: escalate_to must be e-mail addresses separated by commas\n",
                      line_number);
    return ok;
}

/// Reports a report file key whose value run mode could not write; false then. A plain file
/// name lands in the working directory; a path needs a directory that takes new files.
bool check_report_file(const ConfigKey& key, const ConfigValue& value, int line_number) {
    if (value.empty()) {
        config_report("Line %d: %s must name a file\n", line_number, key.c_str());
        return false;
    }
    if (value.size() > MonitorSettings{}.status_page.kCapacity) {
        config_report("Line %d: %s is too long\n", line_number, key.c_str());
        return false;
    }
    if (!platform::can_write_file(value.c_str())) {
        config_report("Line %d: %s cannot be written: %s\n", line_number, key.c_str(),
                      value.c_str());
        return false;
    }
    return true;
}

/// Reports what the current host block lacks; false when it lacks anything.
bool close_host_block(const MonitorMarks& marks) {
    bool ok = true;
    if (!marks.timeoutsec) {
        config_report("Host #%d missing required key: timeoutsec\n", marks.hosts);
        ok = false;
    }
    if (!marks.alertcount) {
        config_report("Host #%d missing required key: alertcount\n", marks.hosts);
        ok = false;
    }
    return ok;
}

/// Reports what the rules of the current host block say together; false when they needed a
/// correction.
bool close_quality_rules(MonitorMarks& marks) {
    QualityRules rules = marks.host_quality;
    std::vector<std::string> problems;
    settle_quality_rules(rules, marks.alertcount_value, problems);
    for (const std::string& problem : problems)
        config_report("Host #%d: %s\n", marks.hosts, problem.c_str());
    marks.judges_quality = marks.judges_quality || rules.judges_quality();
    return problems.empty();
}

bool note_monitor_key(MonitorMarks& marks, const ConfigKey& key, const ConfigValue& value,
                      int line_number) {
    bool ok = true;
    std::string problem;
    if (apply_quality_key(marks.hosts > 0 ? marks.host_quality : marks.global_quality, key.view(),
                          value.view(), problem)) {
        if (!problem.empty()) {
            config_report("Line %d: %s\n", line_number, problem.c_str());
            ok = false;
        }
    } else if (key == "interval") {
        marks.interval = true;
    } else if (key == "fast_retry_interval") {
        marks.fast_retry_interval = true;
    } else if (key == "pingcount") {
        marks.pingcount = true;
        marks.pingcount_value = parse_config_number(value);
    } else if (key == "workers") {
        marks.workers = true;
        std::int32_t workers = parse_config_number(value);
        if (workers < 1 || workers > kMaxWorkers) {
            config_report("Line %d: workers must be 1-%d\n", line_number, kMaxWorkers);
            ok = false;
        }
    } else if (key == "group_seconds") {
        // A value that is no number at all would silently mean no grouping.
        const std::string_view text = trim_view(value.view());
        const std::int32_t seconds = parse_config_number(value);
        if (text.empty() || text.front() < '0' || text.front() > '9' ||
            seconds > kMaxGroupSeconds) {
            config_report("Line %d: group_seconds must be 0-%d\n", line_number, kMaxGroupSeconds);
            ok = false;
        }
    } else if (key == "schedule") {
        RoundSchedule schedule = RoundSchedule::batch;
        if (!parse_round_schedule(value.view(), schedule)) {
            config_report("Line %d: schedule must be batch or window\n", line_number);
            ok = false;
        }
    } else if (key == "probe") {
        ProbeKind probe = ProbeKind::ping;
        if (!parse_probe_kind(value.view(), probe)) {
            config_report("Line %d: probe must be ping or icmp\n", line_number);
            ok = false;
        }
    } else if (key == "host") {
        if (marks.hosts > 0) {
            ok = close_host_block(marks);
            ok = close_quality_rules(marks) && ok;
        }
        marks.host_quality = marks.global_quality;
        marks.alertcount_value = 20;
        marks.timeoutsec = false;
        marks.alertcount = false;
        marks.maintenance = 0;
        ++marks.hosts;
        // Run mode refuses the whole file at this host; reported once, at the first one too many.
        if (marks.hosts == kMaxHosts + 1) {
            config_report("Line %d: too many hosts (max %d)\n", line_number, kMaxHosts);
            ok = false;
        }
        marks.host_texts.emplace_back(value.view());
        // Such a host is never probed: its check would always fail.
        if (!is_usable_host(value)) {
            config_report("Line %d: invalid host name\n", line_number);
            ok = false;
        }
    } else if (key == "parent") {
        if (marks.hosts > 0)
            marks.parents.push_back({marks.hosts, std::string(value.view()), line_number});
    } else if (key == "remind_minutes") {
        ok = check_minutes(key, value, line_number);
    } else if (key == "maintenance") {
        MaintenanceWindow window;
        if (!parse_maintenance_window(value.view(), window)) {
            config_report(kMaintenanceFormatMessage, line_number);
            ok = false;
        } else if (++marks.maintenance > kMaxMaintenanceWindows) {
            config_report("Line %d: too many maintenance windows (max %d)\n", line_number,
                          kMaxMaintenanceWindows);
            ok = false;
        }
    } else if (key == "timeoutsec") {
        marks.timeoutsec = true;
    } else if (key == "alertcount") {
        marks.alertcount = true;
        if (marks.hosts > 0 && parse_config_number(value) > 0)
            marks.alertcount_value = parse_config_number(value);
    } else if (key == "uplink") {
        // Run mode takes the first five usable ones, wherever they stand.
        if (++marks.uplinks == kMaxUplinks + 1) {
            config_report("Line %d: too many uplink addresses (max %d)\n", line_number,
                          kMaxUplinks);
            ok = false;
        }
        if (!is_usable_uplink(value.view())) {
            config_report("Line %d: invalid uplink address\n", line_number);
            ok = false;
        }
    } else if (key == "status_page" || key == "metrics_file") {
        ok = check_report_file(key, value, line_number);
    }
    return ok;
}

bool finish_monitor(MonitorMarks& marks, const char* path) {
    bool ok = true;
    auto require = [&ok](bool seen, const char* name) {
        if (!seen) {
            config_report("Missing key: %s\n", name);
            ok = false;
        }
    };
    require(marks.interval, "interval");
    require(marks.fast_retry_interval, "fast_retry_interval");
    require(marks.pingcount, "pingcount");
    if (!marks.workers)
        config_report("Info: workers not set, default workers:%d will be used\n", kDefaultWorkers);
    if (!link_parents(marks.host_texts, marks.parents, nullptr))
        ok = false;
    if (!has_hosts_to_watch(marks.hosts, path)) {
        ok = false;
    } else {
        ok = close_host_block(marks) && ok;
        ok = close_quality_rules(marks) && ok;
    }
    // One echo request cannot tell loss, and its round trip is no median.
    if (marks.judges_quality && marks.pingcount_value < 2) {
        config_report("loss_percent and rtt_ms need pingcount 2 or more\n");
        ok = false;
    }
    return ok;
}

bool note_alert_key(AlertMarks& marks, const ConfigKey& key, const ConfigValue& value,
                    int line_number) {
    if (key == "retry_minutes") {
        std::int32_t minutes = parse_config_number(value);
        if (minutes < 0 || minutes > kMaxRetryMinutes) {
            config_report("Line %d: retry_minutes must be 0-%d\n", line_number, kMaxRetryMinutes);
            return false;
        }
    }
    if (key == "remind_minutes")
        return check_minutes(key, value, line_number);
    if (key == "escalate_minutes") {
        if (!check_minutes(key, value, line_number))
            return false;
        marks.escalate_minutes_line = parse_config_number(value) > 0 ? line_number : 0;
        return true;
    }
    if (key == "escalate_to") {
        marks.escalate_to = true;
        return check_address_list(value, line_number);
    }
    if (key == "escalate_chat_id") {
        marks.escalate_chat_id = !value.empty();
        if (!marks.escalate_chat_id)
            config_report("Line %d: escalate_chat_id must name a chat\n", line_number);
        return marks.escalate_chat_id;
    }
    if (key == "quiet_override_minutes") {
        std::int32_t minutes = parse_config_number(value);
        if (minutes < 0 || minutes > kMaxRetryMinutes) {
            config_report("Line %d: quiet_override_minutes must be 0-%d\n", line_number,
                          kMaxRetryMinutes);
            return false;
        }
    }
    if (key == "email_quiet_hours" || key == "telegram_quiet_hours" || key == "teams_quiet_hours") {
        QuietHours hours;
        if (!parse_quiet_hours(value.view(), hours)) {
            config_report("Line %d: %s must look like \"22:00-07:00\"\n", line_number,
                          std::string(key.view()).c_str());
            return false;
        }
    }
    // Run mode takes any other value for "no"; -check names it, since it is most likely a typo.
    if (key == "trace" && !is_yes_text(value.view()) && !is_no_text(value.view())) {
        config_report("Line %d: trace must be yes or no\n", line_number);
        return false;
    }
    if (key == "heartbeat_summary" && value != "yes" && value != "no") {
        config_report("Line %d: heartbeat_summary must be yes or no\n", line_number);
        return false;
    }
    if (key == "server")
        marks.server = true;
    else if (key == "email")
        marks.email = true;
    else if (key == "password")
        marks.password = true;
    else if (key == "to")
        marks.to = true;
    else if (key == "token")
        marks.token = true;
    else if (key == "chat_id")
        marks.chat_id = true;
    return true;
}

bool finish_alert(const AlertMarks& marks) {
    bool ok = true;
    auto require = [&ok](bool seen, const char* name) {
        if (!seen) {
            config_report("Missing key: %s\n", name);
            ok = false;
        }
    };
    require(marks.server, "server");
    require(marks.email, "email");
    require(marks.password, "password");
    require(marks.to, "to");
    if (marks.token && !marks.chat_id) {
        config_report("Telegram config incomplete: chat_id missing\n");
        ok = false;
    } else if (marks.chat_id && !marks.token) {
        config_report("Telegram config incomplete: token missing\n");
        ok = false;
    }
    if (marks.escalate_minutes_line > 0 && !marks.escalate_to && !marks.escalate_chat_id) {
        config_report("Line %d: escalate_minutes needs escalate_to or escalate_chat_id\n",
                      marks.escalate_minutes_line);
        ok = false;
    }
    if (marks.escalate_chat_id && !marks.token) {
        config_report("escalate_chat_id needs a Telegram token\n");
        ok = false;
    }
    return ok;
}

}  // namespace

int check_config_file(const char* path, int alert_file) {
    if (path == nullptr)
        return 0;
    ConfigFile file(path);
    if (!file.is_open()) {
        config_report("File not found: %s\n", path);
        return 0;
    }

    bool ok = true;
    int line_number = 0;
    MonitorMarks monitor;
    AlertMarks alert;
    ReadUnitReader reader(file.get());
    if (is_utf16(reader.encoding())) {
        print_utf16_refusal(path);
        return 0;
    }
    char unit[kReadUnitSize];
    std::size_t size = 0;
    ConfigKey key;
    ConfigValue value;
    int disabled = 0;
    while (reader.next(unit, size)) {
        ++line_number;
        std::string_view copy = trim_view(unit);
        if (copy.empty() || copy.front() == '#' || copy.front() == '*')
            continue;
        if (copy.find('=') != std::string_view::npos && copy.find(':') == std::string_view::npos) {
            config_report("Line %d: '=' is not supported, use ':' instead\n", line_number);
            ok = false;
            continue;
        }
        if (!parse_config_line(unit, key, value, disabled)) {
            config_report("Line %d: invalid format, expected key : \"value\"\n", line_number);
            ok = false;
            continue;
        }
        // The texts go out as UTF-8, and a receiver refuses a text saved in a legacy code
        // page. The secrets are bytes that only curl sees, not text.
        if (key != "password" && key != "token" && !is_utf8_text(value.view())) {
            config_report("Line %d: not UTF-8 text\n", line_number);
            ok = false;
        }
        if (alert_file) {
            if (!note_alert_key(alert, key, value, line_number))
                ok = false;
        } else if (!note_monitor_key(monitor, key, value, line_number))
            ok = false;
    }
    if (reader.failed()) {
        config_report("Line %d: read error\n", line_number + 1);
        ok = false;
    }
    file.close();

    if (!(alert_file ? finish_alert(alert) : finish_monitor(monitor, path)))
        ok = false;
    return ok ? 1 : 0;
}

int run_config_check() {
    config_report("hostvigil - host monitor by the hostvigil developers\n\n");
    config_report("Important: use ':' as separator. '=' is not supported.\n\n");
    config_report("Checking %s ...\n", kMonitorConfigFile);
    int monitor_ok = check_config_file(kMonitorConfigFile, 0);
    config_report("%s\n\n", monitor_ok ? "OK" : "FAILED");
    config_report("Checking %s ...\n", kAlertConfigFile);
    int alert_ok = check_config_file(kAlertConfigFile, 1);
    config_report("%s\n\n", alert_ok ? "OK" : "FAILED");
    bool passed = monitor_ok && alert_ok;
    config_report("Result: %s\n", passed ? "OK" : "FAILED");
    std::fflush(stdout);
    return passed ? 0 : 1;
}

}  // namespace hv
