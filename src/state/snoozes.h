// The snoozes file: hosts muted for a while by -snooze, kept apart from the state file, which
// only the running instance writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/maintenance.h"

namespace hv::state {

/// The file that -snooze and -unsnooze hold locked around their read-modify-write of the
/// snoozes file (see platform::CommandLock); it stays, empty, once made.
inline constexpr const char* kSnoozeLockFile = "hostvigil_snooze.json.lock";

enum class SnoozeLoad {
    read,      ///< read; entries that ended at or before `now` are left out
    missing,   ///< no file: nothing is snoozed
    unusable,  ///< not a regular file, unreadable or not a snoozes file; `reason` says why
};

/// Reads `path` (at most 1 MiB, only a regular file) into `out`, leaving out the snoozes that
/// have ended at `now` (epoch seconds). `out` is empty unless `read`.
SnoozeLoad load_snoozes(const char* path, std::int64_t now, std::vector<Snooze>& out,
                        std::string& reason);

/// The file's text: {"version": 1, "snoozes": [{"target", "until", "reason"}, ...]}. A target
/// that is not UTF-8 is written readable (U+FFFD for each stray byte) with its exact bytes
/// beside it in "target_bytes" (two hex digits per byte), which a reader takes over "target".
std::string snoozes_json(const std::vector<Snooze>& snoozes);

/// Writes `snoozes` to `path` whole and in one step (platform::replace_file_whole); a symbolic
/// link, directory or device at `path` is refused. False when the file was left as it was.
bool save_snoozes(const char* path, const std::vector<Snooze>& snoozes);

}  // namespace hv::state
