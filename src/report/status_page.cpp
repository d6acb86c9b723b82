/*
 * Renders the status page as one HTML string. render_status_page scans the hosts once to count the
 * up hosts and to decide whether any host has quality figures or marks. It then writes the head,
 * the meta lines, the headline and one host_row per host. Each row joins escaped host texts, a
 * state or muted badge, the marks, an optional quality cell with the round-trip sparkline, and the
 * strip of recent results. The quality flag chosen once is passed to every row, so the header and
 * the rows always have the same columns.
 */
#include <cstdio>

#include "output/timestamp.h"
#include "report/report_view.h"

namespace hv {
namespace {

// Everything the page needs is inline: the page's policy forbids any other source.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222;background:#fafafa}"
    "h1{font-size:1.4em;margin:0 0 .2em}"
    ".meta{color:#555;margin-bottom:1em}"
    ".headline{font-size:1.2em;margin-bottom:1em}"
    ".offline{background:#fde2e1;color:#8a1c13;padding:.5em;margin-bottom:1em}"
    "table{border-collapse:collapse}"
    "th,td{padding:.3em .8em;text-align:left;border-bottom:1px solid #ddd;white-space:nowrap}"
    "td.result{white-space:normal;max-width:30em;color:#555}"
    ".state{display:inline-block;min-width:3.5em;padding:.1em .5em;border-radius:.3em;"
    "color:#fff;font-weight:bold;text-align:center}"
    ".up{background:#2e7d32}.down{background:#ef6c00}.alert{background:#c62828}"
    ".unreachable{background:#6d4c41}.muted{background:#546e7a}"
    ".num{text-align:right}";

// Added to the style only for a page that shows quality figures or marks, so the page of a
// configuration without the quality rules stays as it was.
constexpr const char* kQualityStyle =
    ".mark{display:inline-block;margin-left:.3em;padding:.1em .4em;border-radius:.3em;"
    "font-size:.85em;color:#fff;background:#8e24aa}"
    ".mark.degraded{background:#f9a825;color:#222}"
    "td.quality svg{vertical-align:middle;margin-right:.5em}"
    ".figures{color:#555;font-size:.9em}";

// A time of 0 means "not yet" and shows as "-".
std::string time_text(std::int64_t t) {
    return t == 0 ? "-" : std::string(format_timestamp(static_cast<std::time_t>(t)).view());
}

// Formats into a 32-byte buffer, which snprintf truncates rather than overruns. It is used only
// with "%.2f ms" and "%.1f%%".
std::string number_text(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The last results as a strip of bars, oldest left; missing results are grey. One path per
// colour keeps a 255-host page small.
std::string strip_svg(const std::string& recent) {
    // Each slot is 4 units wide: a 3-unit bar and a 1-unit gap. The strip's width is therefore
    // kBars * 4.
    constexpr int kBars = HostHistory::kRecent;
    const std::string width = std::to_string(kBars * 4);
    std::string svg = "<svg width=\"" + width + "\" height=\"14\" viewBox=\"0 0 " + width +
                      " 14\" role=\"img\" aria-label=\"last " + std::to_string(recent.size()) +
                      " checks\">";
    // `offset` is the number of leading slots without a result, so a short history is pushed to
    // the right edge. With 10 results, slots 0 to kBars - 11 are grey '-' bars.
    const int offset = kBars - static_cast<int>(recent.size());
    const struct {
        char result;
        const char* fill;
    } colours[] = {{'-', "#ddd"}, {'U', "#2e7d32"}, {'D', "#c62828"}};
    // Scans all slots once per colour and appends a subpath for each matching slot. A colour with
    // no slot gets no path element at all.
    for (const auto& colour : colours) {
        std::string d;
        for (int i = 0; i < kBars; ++i) {
            const char result = i < offset ? '-' : recent[static_cast<std::size_t>(i - offset)];
            if (result == colour.result)
                d += "M" + std::to_string(i * 4) + " 0h3v14h-3z";
        }
        if (!d.empty())
            svg += std::string("<path fill=\"") + colour.fill + "\" d=\"" + d + "\"/>";
    }
    return svg + "</svg>";
}

// The recent checks' median round trips as a line, oldest left and the newest at the right
// edge like the strip; a check without a reply breaks the line and shows as a red tick below
// it. Scaled to the highest median shown.
std::string rtt_sparkline(const std::vector<std::int32_t>& recent) {
    constexpr int kPoints = HostHistory::kRecent;
    constexpr std::int64_t kHeight = 20;
    const std::string width = std::to_string(kPoints * 2);
    // Keeps at most kPoints values: `first` skips the oldest extras, so the newest ones are drawn.
    const std::size_t count =
        recent.size() > static_cast<std::size_t>(kPoints) ? kPoints : recent.size();
    const std::size_t first = recent.size() - count;
    // Starting at 1 keeps the division below defined when every value is 0 or lost.
    std::int64_t highest = 1;
    for (std::size_t i = first; i < recent.size(); ++i)
        highest = recent[i] > highest ? recent[i] : highest;
    std::string line, lost;
    const int offset = kPoints - static_cast<int>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t us = recent[first + i];
        // Points are 2 units apart and shifted by `offset`, so the newest point sits at the right
        // edge, as in the strip.
        const std::string x = std::to_string((offset + static_cast<int>(i)) * 2);
        if (us < 0) {
            // A loss is drawn as a 2-by-3 block at the bottom, spanning y 17 to 20, below the
            // lowest line point.
            lost += "M" + x + " " + std::to_string(kHeight - 3) + "h2v3h-2z";
            continue;
        }
        // Maps 0 us to y 16 and `highest` to y 1, using integer division. With highest 8000 and us
        // 4000, 4000 * 15 / 8000 is 7, so y is 9.
        const std::int64_t y = kHeight - 4 - us * (kHeight - 5) / highest;
        // A point joins the line only when the previous value was a reply. At the start or after a
        // loss, an M starts a new subpath, which breaks the line.
        const bool joins = i > 0 && recent[first + i - 1] >= 0;
        line += (joins ? "L" : "M") + x + " " + std::to_string(y);
        const bool ends = i + 1 == count || recent[first + i + 1] < 0;
        if (!joins && ends)
            line += "h2";  // a single point between losses is still seen
    }
    // The label is escaped, and `highest` is shown in ms. When no check had a reply, it stays 1
    // and reads "0.00 ms".
    std::string svg = "<svg width=\"" + width + "\" height=\"" + std::to_string(kHeight) +
                      "\" viewBox=\"0 0 " + width + " " + std::to_string(kHeight) +
                      "\" role=\"img\" aria-label=\"" +
                      html_escape("median round trips of the last " + std::to_string(count) +
                                  " checks, highest " +
                                  number_text("%.2f ms", static_cast<double>(highest) / 1000.0)) +
                      "\">";
    // Each path is emitted only when it has segments, so an all-lost series has no line element.
    if (!line.empty())
        svg += "<path fill=\"none\" stroke=\"#1565c0\" stroke-width=\"1.5\" d=\"" + line + "\"/>";
    if (!lost.empty())
        svg += "<path fill=\"#c62828\" d=\"" + lost + "\"/>";
    return svg + "</svg>";
}

std::string ms_text(std::int64_t us) {
    return us < 0 ? "-" : number_text("%.2f ms", static_cast<double>(us) / 1000.0);
}

// The quality cell: the sparkline and the last check's figures; "-" for a host without them.
std::string quality_cell(const HostView& host) {
    // Returns a single cell in both branches, so every row keeps the column count that the Quality
    // header promises.
    if (!host.quality_known)
        return "<td class=\"quality\">-</td>";
    return "<td class=\"quality\">" + rtt_sparkline(host.recent_rtt_us) +
           "<span class=\"figures\">loss " + std::to_string(host.loss_percent) + "%, median " +
           ms_text(host.rtt_median_us) + ", max " + ms_text(host.rtt_max_us) + ", jitter " +
           ms_text(host.rtt_jitter_us) + "</span></td>";
}

std::string marks(const HostView& host) {
    std::string text;
    if (host.degraded)
        text += "<span class=\"mark degraded\">degraded</span>";
    if (host.flapping)
        text += "<span class=\"mark flapping\">flapping</span>";
    return text;
}

std::string host_row(const HostView& host, std::int64_t now, bool quality) {
    // The state name serves as both the badge's CSS class and its text. A muted host uses the
    // class "muted" and shows its escaped muted text instead.
    const std::string state = state_name(host.state);
    std::string since = "-";
    // Shows the entry time followed by the time since then, for example "… (3h12m)".
    if (host.since != 0)
        since = time_text(host.since) + " (" + short_duration(now - host.since) + ")";
    std::string rtt =
        host.rtt_us < 0 ? "-" : number_text("%.2f ms", static_cast<double>(host.rtt_us) / 1000.0);
    std::string availability =
        host.availability < 0 ? "-" : number_text("%.1f%%", host.availability * 100.0);
    // Host name, `since`, muted text and last result are escaped. The RTT and availability strings
    // come from number formatting, and the SVGs are built here.
    return "<tr class=\"host\"><td class=\"name\">" + html_escape(host.host) +
           "</td><td><span class=\"state " + (host.muted.empty() ? state : "muted") + "\">" +
           (host.muted.empty() ? state : html_escape(host.muted)) + "</span>" + marks(host) +
           "</td><td>" + html_escape(since) + "</td><td class=\"num\">" + rtt + "</td>" +
           (quality ? quality_cell(host) : "") + "<td class=\"num\">" + availability + "</td><td>" +
           strip_svg(host.recent) + "</td><td class=\"result\">" + html_escape(host.last_status) +
           "</td></tr>\n";
}

}  // namespace

std::string render_status_page(const ReportView& view, std::int64_t now) {
    int up = 0;
    bool quality = false;
    bool marked = false;
    for (const HostView& host : view.hosts) {
        up += host.state == HostCondition::up ? 1 : 0;
        quality = quality || host.quality_known;
        marked = marked || host.degraded || host.flapping;
    }
    // Every host that is not up is counted as down, including alert and unreachable hosts.
    const int down = static_cast<int>(view.hosts.size()) - up;
    const std::string station = html_escape(view.station);
    // Clamps the refresh to at least 1 second, so an interval of 0 or below never yields a refresh
    // of 0.
    const int refresh = view.interval < 1 ? 1 : view.interval;

    std::string page;
    // Only a capacity estimate of about 2 KiB per host; the string grows beyond it as needed.
    page.reserve(1024 + view.hosts.size() * 2048);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Allows nothing but inline styles. This matches the inline CSS and inline SVG, and the page
    // has no scripts.
    page +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n";
    page += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refresh) + "\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // kQualityStyle is added only when some host has quality figures or a mark.
    page += "<title>hostvigil - " + station + "</title>\n<style>" + kStyle +
            (quality || marked ? kQualityStyle : "") + "</style>\n";
    page += "</head>\n<body>\n<h1>hostvigil - " + station + "</h1>\n";
    page += "<div class=\"meta\">Last round: <span id=\"last-round\">" +
            time_text(view.last_round) + "</span>, page written " + time_text(now) + "</div>\n";
    // make_report_view sets the probe only to "icmp" or "ping", and this line is written only when
    // the probe is set.
    if (!view.probe.empty())
        page += "<div class=\"meta\">Probe: <span id=\"probe\">" + view.probe + "</span></div>\n";
    if (view.offline_since != 0) {
        page += "<div class=\"offline\" id=\"offline\">Monitor offline since " +
                time_text(view.offline_since) +
                ": its uplinks do not answer, failed checks raise no alert</div>\n";
    }
    page += "<div class=\"headline\"><span id=\"hosts-up\">" + std::to_string(up) +
            "</span> up, <span id=\"hosts-down\">" + std::to_string(down) + "</span> down</div>\n";
    // The Quality header appears under the same `quality` flag that host_row receives, so header
    // and cells stay aligned.
    page +=
        std::string("<table>\n<thead><tr><th>Host</th><th>State</th><th>Since</th><th>RTT</th>") +
        (quality ? "<th>Quality</th>" : "") +
        "<th>24 h</th><th>Last 60 checks</th><th>Last result</th></tr></thead>\n<tbody>\n";
    for (const HostView& host : view.hosts)
        page += host_row(host, now, quality);
    page += "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}

}  // namespace hv
