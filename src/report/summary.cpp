#include <cstdio>

#include "config/syntax.h"
#include "output/timestamp.h"
#include "report/report_view.h"

namespace hv {
namespace {

using Row = std::vector<std::string>;

std::string time_text(std::int64_t t) {
    return t == 0 ? "-" : std::string(format_timestamp(static_cast<std::time_t>(t)).view());
}

std::string rtt_text(std::int64_t rtt_us) {
    if (rtt_us < 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(rtt_us) / 1000.0);
    return text;
}

std::string availability_text(double share) {
    if (share < 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", share * 100.0);
    return text;
}

// A tab, line end or other control byte from a probe would break the table's alignment. The
// text comes out valid UTF-8: a host text saved in a legacy code page shows U+FFFD.
std::string one_line(const std::string& text) {
    std::string out = to_utf8_text(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return out;
}

// The state, or why the host is muted, followed by its quality marks: "up, degraded".
std::string state_text(const HostView& host) {
    std::string text = host.muted.empty() ? state_name(host.state) : host.muted;
    if (host.degraded)
        text += ", degraded";
    if (host.flapping)
        text += ", flapping";
    return text;
}

std::string loss_text(const HostView& host) {
    return host.quality_known ? std::to_string(host.loss_percent) + "%" : "-";
}

// The LOSS and MEDIAN columns follow RTT only when some host has quality figures, so the table
// of a configuration without the quality rules is the one it always was.
Row row_of(const HostView& host, std::int64_t now, bool quality) {
    std::string since = "-";
    if (host.since != 0)
        since = time_text(host.since) + " (" + short_duration(now - host.since) + ")";
    Row row = {one_line(host.host), state_text(host), since, time_text(host.last_check),
               rtt_text(host.rtt_us)};
    if (quality) {
        row.push_back(loss_text(host));
        row.push_back(host.quality_known ? rtt_text(host.rtt_median_us) : "-");
    }
    row.push_back(availability_text(host.availability));
    row.push_back(one_line(host.last_status));
    return row;
}

// The columns a valid UTF-8 text takes: one per character, so a name with "ä" or U+FFFD lines
// up like an ASCII one.
std::size_t columns(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace

std::string render_summary(const ReportView& view, std::int64_t now) {
    bool quality = false;
    for (const HostView& host : view.hosts)
        quality = quality || host.quality_known;
    std::vector<Row> rows;
    if (quality)
        rows.push_back({"HOST", "STATE", "SINCE", "LAST CHECK", "RTT", "LOSS", "MEDIAN", "24H",
                        "LAST RESULT"});
    else
        rows.push_back({"HOST", "STATE", "SINCE", "LAST CHECK", "RTT", "24H", "LAST RESULT"});
    for (const HostView& host : view.hosts)
        rows.push_back(row_of(host, now, quality));

    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = columns(row[i]) > widths[i] ? columns(row[i]) : widths[i];
    }

    std::string out = "hostvigil summary of " + one_line(view.station) + ", last round " +
                      time_text(view.last_round) + "\n";
    if (is_stale(view, now)) {
        out += "Note: the state is older than two rounds; the monitor is not running.\n";
    }
    if (!view.uplinks.empty()) {
        out += "Uplinks:";
        for (std::size_t i = 0; i < view.uplinks.size(); ++i)
            out += (i == 0 ? " " : ", ") + one_line(view.uplinks[i]);
        out += "\n";
    }
    if (!view.probe.empty())
        out += "Probe: " + view.probe + "\n";
    if (view.offline_since != 0) {
        out += "Monitor offline since " + time_text(view.offline_since) + " (" +
               short_duration(now - view.offline_since) +
               "): its uplinks do not answer, failed checks raise no alert\n";
    }
    out += "\n";
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - columns(row[i]) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace hv
