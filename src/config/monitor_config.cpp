/*
 * Reads the monitor file line by line into MonitorSettings and the HostTable. Each `host` line
 * opens a new record that starts from the global quality rules. `parent` lines are held until
 * every host is known and then resolved by link_parents. Every other key goes through
 * apply_monitor_key, whose refusals are gathered in both modes but printed and made fatal only
 * under KeyFaults::refused.
 */
#include "config/monitor_config.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/alert_config.h"
#include "config/host_text.h"
#include "config/key_table.h"
#include "config/quality_keys.h"
#include "config/syntax.h"
#include "output/config_report.h"
#include "platform/instance.h"

namespace hv {
namespace {

// Resets every field to its default, run-time state included, before taking the host text.
void start_host(HostRecord& record, const ConfigValue& value) {
    record = HostRecord{};
    record.host.assign(value);
}

bool apply_parents(HostTable& table, const std::vector<std::string>& hosts,
                   const std::vector<ParentLine>& lines) {
    std::vector<std::vector<int>> resolved;
    if (!link_parents(hosts, lines, &resolved))
        return false;
    // resolved[i] belongs to host number i + 1, since host numbers start at 1; each parent named
    // also raises that parent's child_count.
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        HostRecord& record = table.at(static_cast<int>(i) + 1);
        for (int parent : resolved[i]) {
            record.parents[static_cast<std::size_t>(record.parent_count++)] =
                static_cast<std::int16_t>(parent);
            ++table.at(parent).child_count;
        }
    }
    return true;
}

}  // namespace

bool parse_round_schedule(std::string_view value, RoundSchedule& schedule) {
    if (value == "batch") {
        schedule = RoundSchedule::batch;
    } else if (value == "window") {
        schedule = RoundSchedule::window;
    } else {
        return false;
    }
    return true;
}

bool parse_probe_kind(std::string_view value, ProbeKind& probe) {
    if (value == "ping") {
        probe = ProbeKind::ping;
    } else if (value == "icmp") {
        probe = ProbeKind::icmp;
    } else {
        return false;
    }
    return true;
}

MonitorLoadResult load_monitor_config(MonitorSettings& settings, HostTable& table, const char* path,
                                      KeyFaults faults) {
    ConfigFile file(path);
    // These settings are reset before the file is opened, so a reload starts from the defaults
    // even when the file turns out to be missing.
    settings.host_count = 0;
    settings.interval = 15;
    settings.fast_retry_interval = 4;
    settings.pingcount = 3;
    settings.workers = kDefaultWorkers;
    settings.schedule = RoundSchedule::batch;
    settings.probe = ProbeKind::ping;
    settings.probe_set = false;
    settings.status_page.clear();
    settings.metrics_file.clear();
    settings.group_seconds = 0;
    settings.uplink_count = 0;
    settings.maintenance = MaintenanceList{};
    settings.quality = QualityRules{};
    if (!file.is_open()) {
        config_report("%s is not existed\n", path);
        return MonitorLoadResult::missing_file;
    }

    ReadUnitReader reader(file.get());
    if (is_utf16(reader.encoding())) {
        print_utf16_refusal(path);
        return MonitorLoadResult::utf16_text;
    }
    char unit[kReadUnitSize];
    std::size_t size = 0;
    ConfigKey key;
    ConfigValue value;
    int disabled = 0;
    int line_number = 0;
    std::vector<std::string> host_texts;
    std::vector<ParentLine> parent_lines;
    ConfigFindings refusals;
    MonitorKeyTarget target{settings};
    while (reader.next(unit, size)) {
        // Counted before parsing, so blank, disabled and malformed lines still advance the number
        // that findings report.
        ++line_number;
        if (!parse_config_line(unit, key, value, disabled) || disabled)
            continue;
        // A `parent` line before the first host is dropped, as there is no host to attach it to.
        if (key == "host") {
            // The 256th host line ends the load; the table has room for kMaxHosts records after
            // the unused element 0.
            if (settings.host_count >= kMaxHosts) {
                config_report("Too many hosts (max %d)\n", kMaxHosts);
                return MonitorLoadResult::too_many_hosts;
            }
            ++settings.host_count;
            target.host = &table.at(settings.host_count);
            start_host(*target.host, value);
            // A host takes the global rules as they stand at its own `host` line.
            target.host->quality = settings.quality;
            host_texts.emplace_back(target.host->host.view());
        } else if (key == "parent") {
            // Resolved once every host is known: a parent may come later in the file.
            if (settings.host_count >= 1)
                parent_lines.push_back(
                    {settings.host_count, std::string(value.view()), line_number});
        } else {
            note_refusals(apply_monitor_key(target, key, value), unit, line_number, refusals);
        }
    }
    file.close();

    // Each host's rules are settled against its own alertcount only after the whole file is read,
    // as later lines of its block may change either.
    std::vector<std::string> corrections;
    for (int index = 1; index <= settings.host_count; ++index)
        settle_quality_rules(table.at(index).quality, table.at(index).alertcount, corrections);

    // Printed in the order -check prints them: the lines first, then what the parents say.
    const bool refused = faults == KeyFaults::refused && !refusals.empty();
    // Printed before anything link_parents prints, matching -check's order.
    if (refused)
        print_findings(refusals);
    // Parent resolution runs in every mode, so a bad `parent` line fails even a tolerated load,
    // and bad_parents wins over `refused` as the result.
    if (!parent_lines.empty() && !apply_parents(table, host_texts, parent_lines))
        return MonitorLoadResult::bad_parents;
    if (refused)
        return MonitorLoadResult::refused;
    // An instance_name line wins; without one, the computer's name is used.
    if (settings.instance_name.empty())
        settings.instance_name.assign(platform::computer_name());
    return MonitorLoadResult::ok;
}

bool is_usable_uplink(std::string_view text) {
    // A default MonitorSettings supplies the uplink field's capacity, so a text longer than the
    // field is refused instead of stored cut short.
    return text.size() <= MonitorSettings{}.uplinks[0].kCapacity && is_usable_host(text);
}

bool has_hosts_to_watch(int host_count, const char* path) {
    if (host_count > 0)
        return true;
    config_report("no host to watch in %s\n", path);
    return false;
}

}  // namespace hv
