/*
 * Writes the status page and the metrics file after each round from one ReportView, built from the
 * context and the run counters. An empty path skips that output, and both empty skips the round
 * entirely. The first writing round first removes stale temporaries beside the files. Each file's
 * last outcome is kept, so a failure is logged once per run of failures.
 */
#include "shell/report_files.h"

#include <ctime>

#include "output/sinks.h"
#include "platform/files.h"

namespace hv {
namespace {

// `failed` holds this file's previous outcome. Only the first failure in a row is logged; a
// success clears the flag, so the next failure is logged again.
void write_one(const char* path, const std::string& text, bool& failed) {
    const bool ok = write_report_file(path, text);
    if (!ok && !failed)
        log_event("Unable to write %s", path);
    failed = !ok;
}

}  // namespace

ReportView current_report_view(const MonitorContext& context, const RunStats& stats,
                               std::int64_t now) {
    ReportView view = make_report_view(context.settings, context.hosts, now);
    mark_muted_hosts(view, context.settings, context.hosts, context.snoozes, now);
    view.last_round = stats.last_round;
    view.round_duration_us = stats.round_duration_us;
    view.offline_since = context.offline_since.load();
    // Slot 0 holds ok and slot 1 holds failed. The relaxed loads read each counter on its own, so
    // a pair may come from slightly different moments.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        view.sends.push_back({channel_key(kAllChannels[channel]), "ok",
                              stats.sends[channel][0].load(std::memory_order_relaxed)});
        view.sends.push_back({channel_key(kAllChannels[channel]), "failed",
                              stats.sends[channel][1].load(std::memory_order_relaxed)});
    }
    return view;
}

void ReportFiles::round_finished(const MonitorContext& context) {
    const MonitorSettings& settings = context.settings;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (settings.status_page.empty() && settings.metrics_file.empty())
        return;
    if (!swept_) {
        // Before the first write: what a crashed run left beside the files goes.
        swept_ = true;
        platform::remove_stale_temporaries(settings.status_page.c_str());
        platform::remove_stale_temporaries(settings.metrics_file.c_str());
    }
    const ReportView view = current_report_view(context, stats_, now);
    if (!settings.status_page.empty())
        write_one(settings.status_page.c_str(), render_status_page(view, now), page_failed_);
    if (!settings.metrics_file.empty())
        write_one(settings.metrics_file.c_str(), render_metrics(view), metrics_failed_);
}

}  // namespace hv
