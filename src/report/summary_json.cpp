// The -summary view as one JSON object for scripts. Its keys are a promise to consumers: keys
// are only ever added; renaming or removing one, or changing what a value means, bumps
// kSummaryFormat. Every key is always there; a value not known (yet) is null.
#include <nlohmann/json.hpp>

#include "notify/notice.h"
#include "report/report_view.h"

namespace hv {
namespace {

using Json = nlohmann::ordered_json;

// Seconds since the epoch, or null for the 0 that means "not yet".
Json time_value(std::int64_t t) {
    return t == 0 ? Json(nullptr) : Json(t);
}

// A figure whose negative value means "unknown", or null.
Json figure(std::int64_t value) {
    return value < 0 ? Json(nullptr) : Json(value);
}

Json text_or_null(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

Json host_json(const HostView& host) {
    Json recent_rtt = nullptr;
    if (host.quality_known) {
        recent_rtt = Json::array();
        for (std::int32_t rtt : host.recent_rtt_us)
            recent_rtt.push_back(figure(rtt));
    }
    return Json{
        {"host", host.host},
        {"state", state_name(host.state)},
        {"fail_count", host.fail_count},
        {"alertcount", host.alertcount},
        {"since", time_value(host.since)},
        {"last_check", time_value(host.last_check)},
        {"rtt_us", figure(host.rtt_us)},
        {"availability", host.availability < 0 ? Json(nullptr) : Json(host.availability)},
        {"recent", host.recent},
        {"last_status", host.last_status},
        {"muted", text_or_null(host.muted)},
        {"quality_known", host.quality_known},
        // The figures of a host whose quality is not judged are not shown: null, as in the table.
        {"loss_percent", host.quality_known ? figure(host.loss_percent) : Json(nullptr)},
        {"rtt_median_us", host.quality_known ? figure(host.rtt_median_us) : Json(nullptr)},
        {"rtt_max_us", host.quality_known ? figure(host.rtt_max_us) : Json(nullptr)},
        {"rtt_jitter_us", host.quality_known ? figure(host.rtt_jitter_us) : Json(nullptr)},
        {"recent_rtt_us", std::move(recent_rtt)},
        {"degraded", host.degraded},
        {"flapping", host.flapping},
    };
}

}  // namespace

std::string render_summary_json(const ReportView& view, std::int64_t now) {
    // Every channel with both outcomes, so a consumer never has to tell a missing key from 0.
    Json sends = Json::object();
    for (const ChannelName& channel : kChannelNames)
        sends[channel.key] = Json{{"ok", 0}, {"failed", 0}};
    for (const SendCount& send : view.sends) {
        if (send.result == "ok" || send.result == "failed") {
            Json& counts = sends[send.channel];
            if (counts.is_null())
                counts = Json{{"ok", 0}, {"failed", 0}};
            counts[send.result] = send.count;
        }
    }
    Json hosts = Json::array();
    for (const HostView& host : view.hosts)
        hosts.push_back(host_json(host));
    const Json document = {
        {"format", kSummaryFormat},
        {"generated_at", now},
        {"station", view.station},
        {"interval", view.interval},
        {"last_round", time_value(view.last_round)},
        {"round_duration_us", view.round_duration_us},
        {"stale", is_stale(view, now)},
        {"offline_since", time_value(view.offline_since)},
        {"uplinks", view.uplinks},
        {"sends", std::move(sends)},
        {"hosts", std::move(hosts)},
    };
    // Host texts come from the configuration and results from ping's output, which need not
    // be UTF-8: such bytes become U+FFFD, as in the state file, so the document is always valid.
    // One line, so the summaries of many instances concatenate into a JSON Lines file.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace hv
