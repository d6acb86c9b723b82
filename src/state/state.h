// What run mode keeps on disk between runs: each host's alert state and the notices that have
// not been delivered yet, in one versioned JSON file in the working directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notify/notice.h"

namespace hv::state {

/// Name of the state file in the working directory.
inline constexpr const char* kStateFile = "hostvigil_state.json";
/// The format this program writes and the only one it reads.
inline constexpr int kStateVersion = 1;

// The notice vocabulary belongs to the notify stage; the state file stores it.
using hv::Channel;
using hv::channel_key;
using hv::kChannelCount;
using hv::kind_key;
using hv::new_notice;
using hv::NoticeKind;
using hv::PendingNotice;

/// Checks and successes of one clock hour, for the 24-hour availability.
struct HourCount {
    std::int64_t hour = 0;  ///< hours since the epoch
    std::int64_t checks = 0;
    std::int64_t up = 0;
};

/// The lasting record of one configured host. Fields added later must get a default here, a
/// line in the writer and a lookup in the reader; a reader ignores keys it does not know.
struct HostState {
    std::string host;                ///< the host text as configured
    std::int32_t occurrence = 1;     ///< 1 for the first host with this text, 2 for the next...
    std::int32_t fail_count = 0;     ///< consecutive failed checks
    bool alert_outstanding = false;  ///< an alert went out and no recovery notice yet
    /// failing past its alert count with every parent down; written only when true
    bool unreachable = false;
    std::int64_t state_since = 0;  ///< when the host last went up or down; epoch s, 0: unknown
    std::int64_t last_check = 0;   ///< when the last check ended; epoch s, 0: never
    std::string last_result;       ///< the last check's result line
    std::vector<PendingNotice> pending;  ///< undelivered notices in the order they were queued
    std::int64_t last_rtt_us = -1;       ///< last answered ping's average round trip; -1 unknown
    std::string recent;                  ///< up to 60 last results, oldest first: 'U' up, 'D' down
    std::vector<HourCount> hours;        ///< up to 24 hours of check counts, any order
    // The outstanding alert's reminders; each written only when set.
    std::int64_t alert_time = 0;     ///< when the alert was queued; epoch s, 0: unknown
    std::string alert_text;          ///< the alert's text without its time stamp
    std::int32_t reminders = 0;      ///< reminders sent for it
    std::int64_t last_reminder = 0;  ///< when the last one was sent; epoch s, 0: none
    bool escalated = false;          ///< the escalation notice went out
    // Connection quality and the confirmation rules of a host that has them; each written only
    // when set, so the record of a host without them reads as it always did.
    std::int32_t loss_percent = -1;   ///< echo requests the last ping lost, 0 to 100; -1 unknown
    std::int64_t rtt_median_us = -1;  ///< median round trip of the last ping's replies; -1 none
    std::int64_t rtt_max_us = -1;     ///< slowest reply of the last ping; -1 none
    std::int64_t rtt_jitter_us = -1;  ///< mean step between consecutive replies; -1 none
    /// up to 60 recent checks' median round trips, oldest first like `recent`; -1 no reply
    std::vector<std::int32_t> recent_rtt_us;
    bool degraded = false;  ///< a "Degraded" notice is out and quality is not back to normal
    bool flapping = false;  ///< the host changes state too often for alerts and recoveries
    /// A flapping start (a degraded verdict) held back while the host was muted; it goes out at
    /// the first check after the mute while it still holds. Each written only when set.
    bool flapping_held = false;
    bool degraded_held = false;
    /// up to 60 checks counted towards `alertwindow`, oldest first: 'F' failed, 'U' good
    std::string window;
    std::int32_t recovering = 0;   ///< good checks in a row while the alert is out
    std::int32_t quality_run = 0;  ///< checks in a row towards raising or clearing "degraded"
};

/// Sends of one channel since the instance started.
struct SendTotals {
    Channel channel = Channel::email;
    std::int64_t ok = 0;
    std::int64_t failed = 0;
};

/// Everything the state file holds.
struct Snapshot {
    std::vector<HostState> hosts;
    std::int64_t saved_at = 0;           ///< when the snapshot was taken; epoch s, 0: unknown
    std::int64_t last_round = 0;         ///< when the last complete round started; 0: none
    std::int64_t round_duration_us = 0;  ///< how long that round's checks took
    std::vector<SendTotals> sends;       ///< one entry per channel at most
    std::vector<PendingNotice> pending;  ///< undelivered notices of the instance (heartbeat)
    /// When the monitor's own link went away (its uplinks stopped answering); 0: online. Kept
    /// so that a restart during an outage still sends the one notice when the link returns.
    std::int64_t offline_since = 0;
    /// Filled by load_state, never written: one line per value that lay outside its sane
    /// range and was reset (see sanitize), for the event log.
    std::vector<std::string> resets;
};

/// The file's text: pretty-printed JSON with "version" and "hosts". Bytes that are not UTF-8
/// are replaced, so any host or result text can be written; a host text that is not UTF-8
/// also keeps its exact bytes (as hex under "host_bytes"), which the reader takes back.
std::string to_json(const Snapshot& snapshot);

/// Reads a file's text into `out`. False, with `reason` naming the first problem, when the
/// text is not JSON, carries another version, or holds a known key with a value of the wrong
/// type or range; `out` is then empty. Unknown keys are ignored.
bool from_json(std::string_view text, Snapshot& out, std::string& reason);

enum class LoadResult {
    loaded,
    missing,    ///< no file: a first start
    ignored,    ///< the file could not be read or used; `reason` says why
    directory,  ///< a directory holds the name: no state can be read or kept there
};

/// Resets each time in `snapshot` that lies further from `now` (epoch seconds) than is sane
/// (20 years back, 400 days ahead), and each counter beyond its real bound, to its default (a
/// notice's queue time to `now`), so that no due-time arithmetic on it can overflow. Values
/// the reader refuses outright (negative counts, texts where numbers belong) never get here.
/// Returns one line per value reset, naming its owner, key and value.
std::vector<std::string> sanitize(Snapshot& snapshot, std::int64_t now);

/// Reads `path` (at most 16 MiB). Never fails hard and never waits: anything unusable comes
/// back as `ignored` (or `directory`) with an empty snapshot. A loaded snapshot has been through
/// sanitize at the current time, with its lines in `resets`. Only a regular file is read: a
/// symbolic link is not followed, and a pipe or device is not opened in a way that waits.
LoadResult load_state(const char* path, Snapshot& out, std::string& reason);

/// Writes the snapshot to a new file beside `path`, flushes it to the disk and renames it over
/// `path`, so `path` holds the old or the new content whatever happens, a full disk or a crash
/// included (platform::replace_file_whole). Only a regular file is replaced (owner-only mode on
/// POSIX): a symbolic link, directory, pipe or device at `path` is refused and left alone, so
/// the state cannot be written through a link into another file. False when any step failed;
/// the new file is removed then.
bool save_state(const char* path, const Snapshot& snapshot);

}  // namespace hv::state
