#include "probe/ping_rtt.h"

#include <algorithm>
#include <vector>

namespace hv {
namespace {

constexpr std::int64_t kMaxRttUs = 3'600'000'000;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads "<digits>[.<digits>][ ]ms" at the start of `text` as microseconds; -1 when the text
// is not such a time.
std::int64_t read_ms(std::string_view text) {
    std::size_t i = 0;
    std::int64_t us = 0;
    bool digits = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        digits = true;
        if (us < kMaxRttUs)
            us = us * 10 + (text[i] - '0') * 1000;
        else
            us = kMaxRttUs;
    }
    if (i < text.size() && text[i] == '.') {
        std::int64_t scale = 100;
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            digits = true;
            us += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (!digits)
        return -1;
    if (i < text.size() && text[i] == ' ')
        ++i;
    if (text.substr(i, 2) != "ms")
        return -1;
    return us > kMaxRttUs ? kMaxRttUs : us;
}

// A round-trip time written after the '=' or '<' at `at` of `line`: optional blanks, digits,
// an optional fraction ('.' or ','), optional blanks and "ms" not followed by a letter. Sets
// `length` to the characters it takes from `at` (0 when there is none) and returns the time
// in microseconds, cut to an hour; "<" halves it, so "<1ms" reads as 500.
std::int64_t time_at(std::string_view line, std::size_t at, std::size_t& length) {
    length = 0;
    std::size_t i = at + 1;
    while (i < line.size() && line[i] == ' ')
        ++i;
    const std::size_t first = i;
    std::int64_t us = 0;
    for (; i < line.size() && is_digit(line[i]); ++i)
        us = us < kMaxRttUs ? us * 10 + (line[i] - '0') * 1000 : kMaxRttUs;
    if (i == first)
        return -1;
    if (i + 1 < line.size() && (line[i] == '.' || line[i] == ',') && is_digit(line[i + 1])) {
        std::int64_t scale = 100;
        for (++i; i < line.size() && is_digit(line[i]); ++i) {
            us += (line[i] - '0') * scale;
            scale /= 10;
        }
    }
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (line.substr(i, 2) != "ms")
        return -1;
    i += 2;
    if (i < line.size() &&
        ((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= 'A' && line[i] <= 'Z')))
        return -1;
    length = i - at;
    us = std::min(us, kMaxRttUs);
    return line[at] == '<' ? us / 2 : us;
}

// The round trip of one reply line; -1 when the line is no reply with exactly one time after
// its first colon.
std::int64_t reply_line_us(std::string_view line) {
    if (line.find("(DUP!)") != std::string_view::npos)
        return -1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return -1;
    int times = 0;
    std::int64_t found = -1;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '=' && line[i] != '<')
            continue;
        std::size_t length = 0;
        const std::int64_t us = time_at(line, i, length);
        if (length == 0)
            continue;
        ++times;
        found = i > colon ? us : -1;
        i += length - 1;
    }
    return times == 1 ? found : -1;
}

}  // namespace

RttStats reply_rtt_stats(std::string_view output) {
    constexpr std::size_t kMaxReplies = 65536;
    std::vector<std::int64_t> times;
    while (!output.empty() && times.size() < kMaxReplies) {
        const std::size_t end = output.find('\n');
        const std::int64_t us = reply_line_us(output.substr(0, end));
        if (us >= 0)
            times.push_back(us);
        if (end == std::string_view::npos)
            break;
        output.remove_prefix(end + 1);
    }
    RttStats stats;
    if (times.empty())
        return stats;
    stats.count = static_cast<int>(times.size());
    std::int64_t sum_us = 0;
    std::int64_t steps_us = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        sum_us += times[i];
        if (i > 0)
            steps_us += times[i] > times[i - 1] ? times[i] - times[i - 1] : times[i - 1] - times[i];
    }
    stats.sum_seconds = static_cast<double>(sum_us) / 1e6;
    if (times.size() > 1)
        stats.jitter_us = steps_us / static_cast<std::int64_t>(times.size() - 1);
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    stats.median_us =
        times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    stats.max_us = times.back();
    return stats;
}

std::int64_t average_rtt_us(std::string_view output) {
    std::int64_t sum = 0;
    std::int64_t count = 0;
    constexpr std::string_view kTime = "time";
    for (std::size_t at = output.find(kTime); at != std::string_view::npos;
         at = output.find(kTime, at + kTime.size())) {
        std::string_view rest = output.substr(at + kTime.size());
        std::int64_t us = -1;
        if (rest.substr(0, 1) == "=")
            us = read_ms(rest.substr(1));
        else if (rest.substr(0, 4) == "<1ms")
            us = 500;
        if (us < 0)
            continue;
        sum += us;
        ++count;
    }
    return count == 0 ? -1 : sum / count;
}

}  // namespace hv
