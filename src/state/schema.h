// The state file's fields, spelled once: each field's key, the member that holds it, the
// values the reader takes at all, the values that are sane to use, and when the writer writes
// it. The writer, the reader and the check of a loaded snapshot all go by these tables; only
// the fields with a shape of their own (the host text, lists, enums) are read and written by
// hand beside them.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "state/state.h"

namespace hv::state {

inline constexpr std::int64_t kTimeMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int32_t kCountMax = std::numeric_limits<std::int32_t>::max();

/// How far from now a time read from the file may lie and still be used: back 20 years (an
/// outage or a notice older than that is not this instance's), ahead 400 days (a retry or a
/// hold is due within days).
inline constexpr std::int64_t kSanePastSeconds = 20LL * 366 * 86400;
inline constexpr std::int64_t kSaneFutureSeconds = 400LL * 86400;
/// The real bound of a counter that grows by at most one a second (tries, reminders): the
/// sane past, far below the type's maximum, so adding one never overflows.
inline constexpr std::int64_t kEventCountBound = kSanePastSeconds;
/// The real bound of a run of checks towards a confirmation (`degradecount`, `recovercount`
/// take at most 100).
inline constexpr std::int64_t kConfirmRunBound = 100;

/// What makes a value that the reader took sane to use.
enum class Sane {
    any,    ///< every value the reader takes
    time,   ///< 0 (unknown, none) or within the sane distance from now
    bound,  ///< at most `bound`
};

/// When the writer writes a field.
enum class Written {
    always,
    when_set,  ///< only when it differs from the default, so a record without it reads the same
};

/// One scalar field of `Record` (HostState, PendingNotice or Snapshot).
template <class Record>
struct Field {
    using Member = std::variant<std::int64_t Record::*, std::int32_t Record::*, bool Record::*,
                                std::string Record::*>;
    const char* key;
    Member member;
    std::int64_t low = 0;   ///< smallest whole number the reader takes; below: the file is damaged
    std::int64_t high = 0;  ///< largest whole number the reader takes
    Written written = Written::always;
    Sane sane = Sane::any;
    std::int64_t bound = 0;  ///< for Sane::bound
    /// A time that is not sane is reset to now rather than to the default (0 would make a
    /// notice look as old as the epoch).
    bool reset_to_now = false;
};

std::span<const Field<HostState>> host_fields();
std::span<const Field<PendingNotice>> notice_fields();
std::span<const Field<Snapshot>> snapshot_fields();

/// Whether `value` of `field` may be used at `now` (epoch seconds).
template <class Record>
bool is_sane(const Field<Record>& field, std::int64_t value, std::int64_t now);

}  // namespace hv::state
