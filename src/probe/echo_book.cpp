/*
 * Matches echo replies to the requests of host checks. A prober books each request to get its
 * sequence number, sets the check's deadline with close_at, passes every reply it reads to record,
 * and calls withdraw before the EchoCheck goes away, since the book keeps raw pointers to checks.
 * echo_result then turns the answered round trips into a PingResult.
 */
#include "probe/echo_book.h"

#include <algorithm>
#include <cstdlib>

namespace hv {

std::uint16_t EchoBook::book_request(EchoCheck& check, EchoClock::time_point when) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sequence 0 is skipped, and so is any still in flight: a wrap-around with a slow check
    // must never hand one request's replies to another.
    std::uint16_t sequence = next_sequence_;
    // Walks upward from next_sequence_, wrapping from 65535 to 0 and skipping 0. After 65536 tries
    // every nonzero number is in flight, and 0 comes back with nothing booked.
    for (int tries = 0; sequence == 0 || in_flight_.count(sequence) != 0; ++tries) {
        if (tries > 0xffff)
            return 0;
        ++sequence;
    }
    next_sequence_ = static_cast<std::uint16_t>(sequence + 1);
    // `index` is this request's position in the check's sequences, sent and rtt_us, which grow
    // together and so stay the same length.
    in_flight_[sequence] = Entry{&check, check.sequences.size()};
    check.sequences.push_back(sequence);
    check.sent.push_back(when);
    check.rtt_us.push_back(-1);
    return sequence;
}

void EchoBook::close_at(EchoCheck& check, EchoClock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mutex_);
    check.deadline = deadline;
}

bool EchoBook::record(const platform::EchoReply& reply, EchoClock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = in_flight_.find(reply.sequence);
    if (found == in_flight_.end())
        return false;
    EchoCheck& check = *found->second.check;
    const std::size_t index = found->second.index;
    // Sequence, identifier, source and the instance's payload must all match, byte for byte for
    // the payload, so stray replies or replies meant for other checks are ignored.
    if (reply.identifier != check.identifier || !(reply.source == check.target) ||
        reply.payload_size != payload_.size() ||
        !std::equal(payload_.begin(), payload_.end(), reply.payload.begin()))
        return false;
    // A duplicate counts once; a reply after the host's wait not at all.
    if (check.rtt_us[index] >= 0 || now > check.deadline)
        return false;
    // Clamped to 0, so a `now` before the send time gives no negative round trip.
    check.rtt_us[index] = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(now - check.sent[index]).count());
    ++check.received;
    return true;
}

void EchoBook::withdraw(EchoCheck& check) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::uint16_t sequence : check.sequences) {
        auto found = in_flight_.find(sequence);
        // The pointer check leaves alone an entry that belongs to another check.
        if (found != in_flight_.end() && found->second.check == &check)
            in_flight_.erase(found);
    }
}

int EchoBook::received(const EchoCheck& check) {
    std::lock_guard<std::mutex> lock(mutex_);
    return check.received;
}

// Reads the check without the book's lock.
PingResult echo_result(const EchoCheck& check) {
    PingResult result;
    std::vector<std::int64_t> times;
    for (std::int64_t rtt : check.rtt_us) {
        if (rtt >= 0)
            times.push_back(rtt);
    }
    result.replies = static_cast<int>(times.size());
    if (times.empty())
        return result;
    std::int64_t sum = 0, jitter = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        sum += times[i];
        if (i > 0)
            jitter += std::llabs(times[i] - times[i - 1]);
    }
    const auto count = static_cast<std::int64_t>(times.size());
    result.rtt_us = sum / count;
    result.rtt_sum_seconds = static_cast<double>(sum) / 1e6;
    result.rtt_count = static_cast<int>(count);
    // Jitter is the mean absolute difference between successive answered round trips in send
    // order: 10, 30, 20 give (20 + 10) / 2 = 15. One reply gives -1. With an even count the median
    // averages the two middle values, truncating: 10, 20, 30, 40 give 25.
    result.rtt_jitter_us = count > 1 ? jitter / (count - 1) : -1;
    std::vector<std::int64_t> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    result.rtt_median_us =
        sorted.size() % 2 != 0 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    result.rtt_max_us = sorted.back();
    return result;
}

}  // namespace hv
