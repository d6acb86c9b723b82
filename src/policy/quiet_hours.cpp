#include "policy/quiet_hours.h"

#include <ctime>

#include "platform/clock.h"

namespace hv::policy {

std::int64_t quiet_until(const QuietHours& hours, std::int64_t now) {
    if (!hours.set())
        return 0;
    const std::tm local = platform::local_time(static_cast<std::time_t>(now));
    const int days_ahead = hours.ends_days_ahead(local.tm_hour * 60 + local.tm_min);
    if (days_ahead < 0)
        return 0;
    std::tm end = local;
    end.tm_mday += days_ahead;
    end.tm_hour = hours.end / 60;
    end.tm_min = hours.end % 60;
    end.tm_sec = 0;
    end.tm_isdst = -1;
    const std::int64_t until = static_cast<std::int64_t>(std::mktime(&end));
    // An end the clocks skipped can come out at or before now: the period is over then.
    return until > now ? until : 0;
}

}  // namespace hv::policy
