#include "config/checker.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/alert_config.h"
#include "config/host_text.h"
#include "config/key_table.h"
#include "config/maintenance.h"
#include "config/monitor_config.h"
#include "config/parents.h"
#include "config/quality_keys.h"
#include "config/syntax.h"
#include "output/config_report.h"
#include "platform/echo_socket.h"
#include "platform/files.h"

namespace hv {
namespace {

/// What the checker has seen of the monitor file so far. The values go through the key table
/// into records of the checker's own, as run mode reads them.
struct MonitorMarks {
    MonitorMarks() : target{*settings} {}

    std::unique_ptr<MonitorSettings> settings = std::make_unique<MonitorSettings>();
    std::unique_ptr<HostRecord> host = std::make_unique<HostRecord>();  ///< the current block's
    MonitorKeyTarget target;
    bool interval = false;
    bool fast_retry_interval = false;
    bool pingcount = false;
    bool workers = false;
    int hosts = 0;
    bool timeoutsec = false;              ///< in the current host block
    bool alertcount = false;              ///< in the current host block
    std::vector<std::string> host_texts;  ///< every host text, in file order
    std::vector<ParentLine> parents;      ///< `parent` lines inside host blocks
    std::int32_t pingcount_value = 3;     ///< as written: one echo request judges no quality
    bool judges_quality = false;          ///< some host's loss or round trip is judged
};

/// What the checker has seen of the alert file so far.
struct AlertMarks {
    AlertMarks() : target{*settings} {}

    std::unique_ptr<AlertSettings> settings = std::make_unique<AlertSettings>();
    AlertKeyTarget target;
    bool server = false;
    bool email = false;
    bool password = false;
    bool to = false;
    bool token = false;
    bool chat_id = false;
};

/// Prints what the key table says of one line; false when it says anything.
bool report_verdict(const KeyVerdict& verdict, int line_number) {
    for (const std::string& problem : verdict.problems)
        config_report("%s\n", line_finding(line_number, problem).c_str());
    return verdict.problems.empty();
}

/// Reports a report file that run mode could not write; false then. A plain file name lands
/// in the working directory; a path needs a directory that takes new files.
bool check_report_file(const ConfigKey& key, const ConfigValue& value, int line_number) {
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
    QualityRules rules = marks.host->quality;
    std::vector<std::string> problems;
    settle_quality_rules(rules, marks.host->alertcount, problems);
    for (const std::string& problem : problems)
        config_report("Host #%d: %s\n", marks.hosts, problem.c_str());
    marks.judges_quality = marks.judges_quality || rules.judges_quality();
    return problems.empty();
}

// Opens a host block; false when it is one too many or names no usable host.
bool open_host_block(MonitorMarks& marks, const ConfigValue& value, int line_number) {
    bool ok = true;
    if (marks.hosts > 0) {
        ok = close_host_block(marks);
        ok = close_quality_rules(marks) && ok;
    }
    *marks.host = HostRecord{};
    marks.host->host.assign(value);
    marks.host->quality = marks.settings->quality;
    marks.target.host = marks.host.get();
    marks.timeoutsec = false;
    marks.alertcount = false;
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
    return ok;
}

bool note_monitor_key(MonitorMarks& marks, const ConfigKey& key, const ConfigValue& value,
                      int line_number) {
    if (key == "host")
        return open_host_block(marks, value, line_number);
    if (key == "parent") {
        if (marks.hosts > 0)
            marks.parents.push_back({marks.hosts, std::string(value.view()), line_number});
        return true;
    }
    if (key == "interval")
        marks.interval = true;
    else if (key == "fast_retry_interval")
        marks.fast_retry_interval = true;
    else if (key == "pingcount")
        marks.pingcount = true;
    else if (key == "workers")
        marks.workers = true;
    else if (key == "timeoutsec")
        marks.timeoutsec = true;
    else if (key == "alertcount")
        marks.alertcount = true;
    if (key == "pingcount")
        marks.pingcount_value = parse_config_number(value);
    if (!report_verdict(apply_monitor_key(marks.target, key, value), line_number))
        return false;
    if (key == "status_page" || key == "metrics_file")
        return check_report_file(key, value, line_number);
    return true;
}

// With `probe : "icmp"`, tries the echo sockets as run mode would and says why it would fall
// back to the system ping. Information only: run mode still starts on the system ping.
void note_echo_fallback(const MonitorSettings& settings) {
    if (settings.probe != ProbeKind::icmp)
        return;
    platform::EchoSockets sockets;
    std::string why_not;
    if (sockets.open(why_not) == platform::EchoAccess::none)
        config_report("Info: %s\n", why_not.c_str());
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
    note_echo_fallback(*marks.settings);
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
    return report_verdict(apply_alert_key(marks.target, key, value, line_number), line_number);
}

bool finish_alert(AlertMarks& marks) {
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
    ConfigFindings findings;
    settle_alert_keys(marks.target, findings);
    print_findings(findings);
    return ok && findings.empty();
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
        if (uses_equals_separator(copy)) {
            config_report("Line %d: %s\n", line_number, std::string(kEqualsProblem).c_str());
            ok = false;
            continue;
        }
        if (!parse_config_line(unit, key, value, disabled)) {
            config_report("Line %d: invalid format, expected key : \"value\"\n", line_number);
            ok = false;
            continue;
        }
        // A text saved in a legacy code page is used as it stands, as run mode uses it: a file
        // name is read in the system's code page, and every receiver gets U+FFFD for the stray
        // bytes. Worth a word, not a refusal. The secrets are bytes only curl sees, not text.
        if (key != "password" && key != "token" && !is_utf8_text(value.view()))
            config_report(
                "Info: line %d is not UTF-8 text; receivers see U+FFFD for its other "
                "bytes\n",
                line_number);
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
