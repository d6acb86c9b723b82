// The round-trip time of a ping, read from the reply lines of its output.
#pragma once

#include <cstdint>
#include <string_view>

namespace hv {

/// The average round-trip time, in microseconds, of the replies in ping's output: every
/// "time=<number> ms" (iputils), "time=<number>ms" and "time<1ms" (Windows) counts once.
/// "time<1ms" is taken as 500 microseconds. Returns -1 when no reply carries a time. Values
/// beyond an hour are cut to an hour, so hostile output cannot overflow the sum.
std::int64_t average_rtt_us(std::string_view output);

/// The round trips of one ping run's replies.
struct RttStats {
    int count = 0;                ///< replies that carried a round trip
    std::int64_t median_us = -1;  ///< -1 without a reply
    std::int64_t max_us = -1;     ///< -1 without a reply
    std::int64_t jitter_us = -1;  ///< -1 with fewer than two replies
    double sum_seconds = 0;       ///< the round trips added up
};

/// Reads the round trip of every echo reply in ping's output, in the order of the lines: a
/// line that is not a duplicate ("(DUP!)") and carries exactly one round-trip time after its
/// first colon ("time=0.045 ms" of iputils; "time=12ms", "Zeit=12ms", "temps=12 ms" and
/// "time<1ms" of Windows in any language, "<1ms" taken as 500 microseconds). The summary lines
/// ("Minimum = 0ms, Maximum = 3ms, ...", "rtt min/avg/max/mdev = ...") carry no such time.
/// The median of an even count is the mean of the middle two, rounded down; the jitter is the
/// mean absolute difference between consecutive replies' round trips, rounded down. Each time
/// is cut to an hour and at most 65536 replies count, so hostile output cannot overflow.
RttStats reply_rtt_stats(std::string_view output);

}  // namespace hv
