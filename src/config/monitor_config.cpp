#include "config/monitor_config.h"

#include <cstdio>
#include <string>
#include <vector>

#include "config/alert_config.h"
#include "config/host_text.h"
#include "config/quality_keys.h"
#include "config/syntax.h"
#include "output/config_report.h"
#include "platform/instance.h"

namespace hv {
namespace {

std::int32_t positive_or(const ConfigValue& value, std::int32_t fallback) {
    std::int32_t number = parse_config_number(value);
    return number <= 0 ? fallback : number;
}

void start_host(HostRecord& record, const ConfigValue& value) {
    record = HostRecord{};
    record.host.assign(value);
}

/// Applies a per-host key to `record`; false when `key` is not one.
bool apply_host_key(HostRecord& record, const ConfigKey& key, const ConfigValue& value) {
    if (key == "timeoutsec") {
        record.timeoutsec = positive_or(value, 3);
    } else if (key == "alertcount") {
        record.alertcount = positive_or(value, 20);
    } else if (key == "pinglossmsg") {
        record.pinglossmsg.assign(value);
    } else if (key == "pingbackmsg") {
        record.pingbackmsg.assign(value);
    } else if (key == "remind_minutes") {
        std::int32_t minutes = parse_config_number(value);
        record.remind_minutes =
            minutes < 0 ? 0 : (minutes > kMaxRemindMinutes ? kMaxRemindMinutes : minutes);
    } else if (key == "tcpfallback") {
        record.tcpfallback = is_yes_text(value.view()) || value == "1" ? 1 : 0;
    } else {
        return false;
    }
    return true;
}

// A file name cut to the field's size would name another file: such a name is left out.
void assign_file_name(FixedText<256>& field, const ConfigValue& value) {
    if (value.size() <= field.kCapacity)
        field.assign(value);
    else
        field.clear();
}

bool apply_parents(HostTable& table, const std::vector<std::string>& hosts,
                   const std::vector<ParentLine>& lines) {
    std::vector<std::vector<int>> resolved;
    if (!link_parents(hosts, lines, &resolved))
        return false;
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

MonitorLoadResult load_monitor_config(MonitorSettings& settings, HostTable& table,
                                      const char* path) {
    ConfigFile file(path);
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
    std::string problem;
    while (reader.next(unit, size)) {
        ++line_number;
        if (!parse_config_line(unit, key, value, disabled) || disabled)
            continue;
        if (key == "interval") {
            settings.interval = positive_or(value, 15);
        } else if (key == "fast_retry_interval") {
            settings.fast_retry_interval = positive_or(value, 4);
        } else if (key == "pingcount") {
            settings.pingcount = positive_or(value, 3);
        } else if (key == "workers") {
            std::int32_t workers = positive_or(value, kDefaultWorkers);
            settings.workers = workers > kMaxWorkers ? kMaxWorkers : workers;
        } else if (key == "group_seconds") {
            // Out of range is clamped: below 0 no grouping, above the bound the bound.
            std::int32_t seconds = parse_config_number(value);
            settings.group_seconds =
                seconds < 0 ? 0 : (seconds > kMaxGroupSeconds ? kMaxGroupSeconds : seconds);
        } else if (key == "schedule") {
            // An unknown value keeps the batches; -check names it.
            if (!parse_round_schedule(value.view(), settings.schedule))
                settings.schedule = RoundSchedule::batch;
        } else if (key == "probe") {
            // An unknown value keeps the system ping; -check names it.
            settings.probe_set = true;
            if (!parse_probe_kind(value.view(), settings.probe))
                settings.probe = ProbeKind::ping;
        } else if (key == "host") {
            if (settings.host_count >= kMaxHosts) {
                config_report("Too many hosts (max %d)\n", kMaxHosts);
                return MonitorLoadResult::too_many_hosts;
            }
            ++settings.host_count;
            start_host(table.at(settings.host_count), value);
            table.at(settings.host_count).quality = settings.quality;
            host_texts.emplace_back(table.at(settings.host_count).host.view());
        } else if (key == "maintenance") {
            // A malformed line or one too many is left out; -check names it.
            MaintenanceWindow window;
            if (parse_maintenance_window(value.view(), window))
                add_maintenance_window(settings.host_count >= 1
                                           ? table.at(settings.host_count).maintenance
                                           : settings.maintenance,
                                       window);
        } else if (apply_quality_key(settings.host_count >= 1
                                         ? table.at(settings.host_count).quality
                                         : settings.quality,
                                     key.view(), value.view(), problem)) {
            // Before the first host for every host, in a block for its host; an invalid value
            // keeps the rule as it was, and -check names it.
        } else if (key == "parent") {
            // Resolved once every host is known: a parent may come later in the file.
            if (settings.host_count >= 1)
                parent_lines.push_back(
                    {settings.host_count, std::string(value.view()), line_number});
        } else if (settings.host_count >= 1 &&
                   apply_host_key(table.at(settings.host_count), key, value)) {
            // A per-host key before the first host is ignored.
        } else if (key == "instance_name") {
            settings.instance_name.assign(value);
        } else if (key == "status_page") {
            assign_file_name(settings.status_page, value);
        } else if (key == "metrics_file") {
            assign_file_name(settings.metrics_file, value);
        } else if (key == "uplink") {
            // Global wherever it stands. One that could never be pinged would make every round
            // look offline and hold every alert: it is left out, and -check names it.
            if (settings.uplink_count < kMaxUplinks && is_usable_uplink(value.view()))
                settings.uplinks[static_cast<std::size_t>(settings.uplink_count++)].assign(value);
        }
    }
    file.close();

    std::vector<std::string> corrections;
    for (int index = 1; index <= settings.host_count; ++index)
        settle_quality_rules(table.at(index).quality, table.at(index).alertcount, corrections);

    if (!parent_lines.empty() && !apply_parents(table, host_texts, parent_lines))
        return MonitorLoadResult::bad_parents;
    if (settings.instance_name.empty())
        settings.instance_name.assign(platform::computer_name());
    return MonitorLoadResult::ok;
}

bool is_usable_uplink(std::string_view text) {
    return text.size() <= MonitorSettings{}.uplinks[0].kCapacity && is_usable_host(text);
}

bool has_hosts_to_watch(int host_count, const char* path) {
    if (host_count > 0)
        return true;
    config_report("no host to watch in %s\n", path);
    return false;
}

}  // namespace hv
