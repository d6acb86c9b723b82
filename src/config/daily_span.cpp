/*
 * Reads daily spans written as "HH:MM-HH:MM" into start and end minutes of the day, and answers
 * for a minute of the day whether the span holds it and on which day that part opened and ends.
 * parse trims blanks from each side of the first dash and passes each side to clock_minute;
 * opened_days_ago is the single test that contains and ends_days_ahead build on.
 */
#include "config/daily_span.h"

#include <cstdio>

namespace hv {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are trimmed, from both ends.
std::string_view without_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Reads text[at] and text[at + 1] unchecked, so the caller must make sure both exist; clock_minute
// checks for exactly five characters first.
bool two_digits(std::string_view text, std::size_t at, int& out) {
    const char a = text[at];
    const char b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return false;
    out = (a - '0') * 10 + (b - '0');
    return true;
}

// "HH:MM" and nothing else; 24:00 only as an end.
bool clock_minute(std::string_view text, bool end, int& minute) {
    int hour = 0;
    int min = 0;
    if (text.size() != 5 || text[2] != ':' || !two_digits(text, 0, hour) ||
        !two_digits(text, 3, min))
        return false;
    // Rejects "12:60" and "24:30", and "24:00" as a start; "24:00" as an end gives 1440.
    if (min > 59 || hour > 24 || (hour == 24 && (!end || min != 0)))
        return false;
    minute = hour * 60 + min;
    return true;
}

}  // namespace

bool DailySpan::parse(std::string_view text, DailySpan& span) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return false;
    // Both minutes go into a local copy first, so `span` changes only when every check passes.
    DailySpan parsed;
    if (!clock_minute(without_blanks(text.substr(0, dash)), false, parsed.start) ||
        !clock_minute(without_blanks(text.substr(dash + 1)), true, parsed.end) ||
        parsed.start == parsed.end)
        return false;
    span = parsed;
    return true;
}

int DailySpan::opened_days_ago(int minute) const {
    if (!set())
        return -1;
    if (end > start)
        return minute >= start && minute < end ? 0 : -1;
    // A span that runs past midnight, e.g. 22:00-07:00 (1320-420): minute 1380 opened today (0),
    // minute 300 opened yesterday (1), minute 600 is outside (-1).
    if (minute >= start)
        return 0;
    return minute < end ? 1 : -1;
}

int DailySpan::ends_days_ahead(int minute) const {
    const int opened = opened_days_ago(minute);
    if (opened < 0)
        return -1;
    // For 22:00-07:00, minute 1380 opened 0 days ago and ends 1 day ahead; minute 300 opened 1 day
    // ago and ends today (0).
    return (end > start ? 0 : 1) - opened;
}

std::string DailySpan::text() const {
    if (!set())
        return {};
    char out[32];
    std::snprintf(out, sizeof out, "%02d:%02d-%02d:%02d", start / 60, start % 60, end / 60,
                  end % 60);
    return out;
}

}  // namespace hv
