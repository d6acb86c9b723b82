/*
 * Holds the field tables of the state file's host records, pending notices and snapshot header,
 * and the check of whether a value the reader took may be used. Each table's order is the order
 * the reader checks fields in. is_sane is defined here and instantiated for exactly the three
 * record types, because the header only declares it.
 */
#include "state/schema.h"

#include "config/monitor_config.h"

namespace hv::state {
namespace {

using H = HostState;
using N = PendingNotice;
using S = Snapshot;
constexpr Written kAlways = Written::always;
constexpr Written kWhenSet = Written::when_set;

// In the order the reader looks at them: a file damaged in two places names the first.
const Field<H> kHostFields[] = {
    {"occurrence", &H::occurrence, 1, kCountMax, kAlways, Sane::bound, kMaxHosts},
    // A count that reached the top stays there instead of overflowing: every value is real.
    {"fail_count", &H::fail_count, 0, kCountMax, kAlways},
    {"alert_outstanding", &H::alert_outstanding, 0, 0, kAlways},
    {"unreachable", &H::unreachable, 0, 0, kWhenSet},
    {"state_since", &H::state_since, 0, kTimeMax, kAlways, Sane::time},
    {"last_check", &H::last_check, 0, kTimeMax, kAlways, Sane::time},
    {"last_result", &H::last_result, 0, 0, kAlways},
    {"last_rtt_us", &H::last_rtt_us, -1, kTimeMax, kAlways},
    {"alert_time", &H::alert_time, 0, kTimeMax, kWhenSet, Sane::time},
    {"alert_text", &H::alert_text, 0, 0, kWhenSet},
    {"reminders", &H::reminders, 0, kCountMax, kWhenSet, Sane::bound, kEventCountBound},
    {"last_reminder", &H::last_reminder, 0, kTimeMax, kWhenSet, Sane::time},
    {"escalated", &H::escalated, 0, 0, kWhenSet},
    {"loss_percent", &H::loss_percent, -1, 100, kWhenSet},
    {"rtt_median_us", &H::rtt_median_us, -1, kTimeMax, kWhenSet},
    {"rtt_max_us", &H::rtt_max_us, -1, kTimeMax, kWhenSet},
    {"rtt_jitter_us", &H::rtt_jitter_us, -1, kTimeMax, kWhenSet},
    {"degraded", &H::degraded, 0, 0, kWhenSet},
    {"flapping", &H::flapping, 0, 0, kWhenSet},
    {"degraded_held", &H::degraded_held, 0, 0, kWhenSet},
    {"flapping_held", &H::flapping_held, 0, 0, kWhenSet},
    {"recovering", &H::recovering, 0, kCountMax, kWhenSet, Sane::bound, kConfirmRunBound},
    {"quality_run", &H::quality_run, 0, kCountMax, kWhenSet, Sane::bound, kConfirmRunBound},
};

// first_queued is the one field in these tables with reset_to_now set. A queue time that is not
// sane becomes now, so the notice does not look as old as the epoch.
const Field<N> kNoticeFields[] = {
    {"first_queued", &N::first_queued, 0, kTimeMax, kAlways, Sane::time, 0, true},
    {"attempts", &N::attempts, 0, kCountMax, kAlways, Sane::bound, kEventCountBound},
    {"next_try", &N::next_try, 0, kTimeMax, kAlways, Sane::time},
    {"id", &N::id, 0, 0, kWhenSet},
    {"body", &N::body, 0, 0, kWhenSet},
    {"recipients", &N::recipients, 0, 0, kWhenSet},
    {"hold_until", &N::hold_until, 0, kTimeMax, kWhenSet, Sane::time},
    {"chat_id", &N::chat_id, 0, 0, kWhenSet},
    {"quiet", &N::quiet, 0, 0, kWhenSet},
    {"resolved", &N::resolved, 0, 0, kWhenSet},
    {"path", &N::path, 0, 0, kWhenSet},
};

// Every snapshot field is written always, and each one except round_duration_us is checked as a
// time.
const Field<S> kSnapshotFields[] = {
    {"saved_at", &S::saved_at, 0, kTimeMax, kAlways, Sane::time},
    {"last_round", &S::last_round, 0, kTimeMax, kAlways, Sane::time},
    {"round_duration_us", &S::round_duration_us, 0, kTimeMax, kAlways},
    {"offline_since", &S::offline_since, 0, kTimeMax, kAlways, Sane::time},
};

}  // namespace

// The arrays have static storage, so the returned spans stay valid for the whole run.
std::span<const Field<HostState>> host_fields() {
    return kHostFields;
}
std::span<const Field<PendingNotice>> notice_fields() {
    return kNoticeFields;
}
std::span<const Field<Snapshot>> snapshot_fields() {
    return kSnapshotFields;
}

template <class Record>
bool is_sane(const Field<Record>& field, std::int64_t value, std::int64_t now) {
    switch (field.sane) {
        case Sane::any:
            return true;
        // Only the top is checked here; the bottom is the field's `low`, which the reader
        // enforces.
        case Sane::bound:
            return value <= field.bound;
        // For example, with now = 1765000000, a value of 2080000000 lies 315000000 s ahead, past
        // 400 days (34560000 s), so it is not sane. A value of 1 lies more than 632448000 s back,
        // so it is not sane either.
        case Sane::time:
            // Written as differences, so that a `now` near either end cannot overflow.
            return value == 0 || ((value >= now || now - value <= kSanePastSeconds) &&
                                  (value <= now || value - now <= kSaneFutureSeconds));
    }
    // Reached only if `sane` holds a value outside the three enumerators.
    return false;
}

// Explicit instantiations let other files call the declaration in the header.
template bool is_sane(const Field<HostState>&, std::int64_t, std::int64_t);
template bool is_sane(const Field<PendingNotice>&, std::int64_t, std::int64_t);
template bool is_sane(const Field<Snapshot>&, std::int64_t, std::int64_t);

}  // namespace hv::state
