/*
 * Converts a daily span written as two HH:MM times joined by a dash into minutes since midnight,
 * and formats it back. clock_time accepts exactly five characters, two_digits checks each pair of
 * digits against its limit, and parse_quiet_hours writes out only when both ends are valid and
 * differ.
 */
#include "config/quiet_hours.h"

#include <cstdio>

namespace hv {
namespace {

bool two_digits(std::string_view text, std::size_t at, int limit, int& out) {
    if (at + 2 > text.size())
        return false;
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return false;
    out = (a - '0') * 10 + (b - '0');
    // out is set even when it reaches limit; callers rely on the return value alone. The limit is
    // 24 for hours and 60 for minutes.
    return out < limit;
}

// "HH:MM" at the start of `text`, which must hold nothing else.
bool clock_time(std::string_view text, int& minute) {
    int hour = 0;
    int min = 0;
    if (text.size() != 5 || text[2] != ':' || !two_digits(text, 0, 24, hour) ||
        !two_digits(text, 3, 60, min))
        return false;
    // For example, 22:00 gives 1320 and 07:00 gives 420. Nothing requires start to be below end.
    minute = hour * 60 + min;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool parse_quiet_hours(std::string_view text, QuietHours& out) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return false;
    QuietHours hours;
    // Spaces and tabs around each side are trimmed. A second dash leaves the end text longer than
    // five characters, so it fails. Equal start and end are refused.
    if (!clock_time(trimmed(text.substr(0, dash)), hours.start) ||
        !clock_time(trimmed(text.substr(dash + 1)), hours.end) || hours.start == hours.end)
        return false;
    out = hours;
    return true;
}

std::string quiet_hours_text(const QuietHours& hours) {
    if (!hours.set())
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", hours.start / 60, hours.start % 60,
                  hours.end / 60, hours.end % 60);
    // %02d keeps leading zeros, so a start of 420 prints as 07.
    return text;
}

}  // namespace hv
