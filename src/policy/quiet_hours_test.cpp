/*
 * Tests the quiet-hours rules in three parts: parsing a span and writing it back, the end of the
 * quiet period that quiet_until computes in a fixed zone and across daylight-saving changes, and
 * the digest that quiet_digest builds from held notices. The tests that depend on the zone set TZ
 * through PinnedZone and are compiled only off Windows, because they use setenv and tzset.
 */
#include "policy/quiet_hours.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"

namespace hv {
namespace {

#ifndef _WIN32
// Sets TZ for the life of the object.
class PinnedZone {
  public:
    // Saves the current TZ, or notes that it was unset, before overwriting it, so the destructor
    // can put the process's zone back; tzset makes the C library read TZ again for later
    // local-time conversions.
    explicit PinnedZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        saved_ = had_ ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores TZ as it was found: set again to the saved text, or removed when it had been unset
    // rather than left empty.
    ~PinnedZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string saved_;
};
#endif

// Each case gives the input, whether parse_quiet_hours accepts it, and the text quiet_hours_text
// gives back. Rejected input prints as empty. Surrounding spaces are dropped, and hour and minute
// need two digits each. "24:00" and a minute of 60 are out of range, and a start equal to the end
// is refused.
TEST(QuietHours, ParsesOnlyTheClockSpan) {
    struct Case {
        const char* text;
        bool ok;
        const char* back;
    };
    for (const Case c :
         {Case{"22:00-07:00", true, "22:00-07:00"}, Case{"00:00-23:59", true, "00:00-23:59"},
          Case{" 09:30 - 17:05 ", true, "09:30-17:05"}, Case{"22:00", false, ""},
          Case{"22-07", false, ""}, Case{"24:00-07:00", false, ""}, Case{"22:60-07:00", false, ""},
          Case{"7:00-9:00", false, ""}, Case{"22:00-22:00", false, ""},
          Case{"22:00-07:00x", false, ""}, Case{"", false, ""}}) {
        QuietHours hours;
        EXPECT_EQ(parse_quiet_hours(c.text, hours), c.ok) << c.text;
        EXPECT_EQ(quiet_hours_text(hours), c.back) << c.text;
    }
}

#ifndef _WIN32
// UTC0 has no daylight saving, so local time is plain epoch arithmetic: at(h, m) is h hours and m
// minutes after the day's midnight, and at(24 + 7, 0) is 07:00 the next day. The cases show that
// the start counts as quiet and the end does not: at 22:00 it is quiet until the next 07:00, at
// 07:00 it is not quiet, and an unset span gives 0.
TEST(QuietHours, QuietUntilItsLocalEnd) {
    PinnedZone zone("UTC0");
    const std::int64_t day = 1774656000;  // 2026-03-28 00:00 UTC
    auto at = [day](int hour, int minute) { return day + hour * 3600 + minute * 60; };
    struct Case {
        const char* hours;
        std::int64_t now;
        std::int64_t until;
    };
    for (const Case c :
         {Case{"22:00-07:00", at(21, 59), 0}, Case{"22:00-07:00", at(22, 0), at(24 + 7, 0)},
          Case{"22:00-07:00", at(23, 59), at(24 + 7, 0)}, Case{"22:00-07:00", at(3, 0), at(7, 0)},
          Case{"22:00-07:00", at(6, 59), at(7, 0)}, Case{"22:00-07:00", at(7, 0), 0},
          Case{"09:00-17:00", at(8, 59), 0}, Case{"09:00-17:00", at(9, 0), at(17, 0)},
          Case{"09:00-17:00", at(17, 0), 0}, Case{"", at(12, 0), 0}}) {
        QuietHours hours;
        // The parse result is not checked, so the empty text leaves `hours` unset and the case
        // covers the unset path.
        parse_quiet_hours(c.hours, hours);
        EXPECT_EQ(policy::quiet_until(hours, c.now), c.until) << c.hours << " at " << c.now;
    }
}

// In Europe/Berlin the night of 2026-03-28 loses an hour and that of 2026-10-24 gains one:
// the quiet period still ends at 07:00 local time.
TEST(QuietHours, ClockChangesInBerlin) {
    PinnedZone zone("Europe/Berlin");
    const std::int64_t march28_2200_utc = 1774735200;    // 23:00 CET
    const std::int64_t october24_2200_utc = 1792879200;  // 2026-10-25 00:00 CEST
    // Checks the offsets the zone reports, 60 minutes on the spring night and 120 a day later,
    // because without zone data the zone would fall back and the expected times would not hold.
    if (platform::utc_offset_minutes(march28_2200_utc) != 60 ||
        platform::utc_offset_minutes(march28_2200_utc + 86400) != 120)
        GTEST_SKIP() << "no time zone data for Europe/Berlin";
    QuietHours hours;
    ASSERT_TRUE(parse_quiet_hours("22:00-07:00", hours));
    // 07:00 CEST is 05:00 UTC; 07:00 CET is 06:00 UTC.
    EXPECT_EQ(policy::quiet_until(hours, march28_2200_utc), march28_2200_utc + 7 * 3600);
    // The two nights both end at 07:00 local time, but the spring one lasts 7 hours from 22:00 UTC
    // and the autumn one 8.
    EXPECT_EQ(policy::quiet_until(hours, october24_2200_utc), october24_2200_utc + 8 * 3600);
}
#endif

// The digest counts 2 down and 1 back from the kinds, and 1 still down from the one alert not
// resolved; only that part gets " (still down)". The e-mail puts the summary in text and the parts
// in body, one per line, while the Telegram digest puts the summary and the parts together in
// text, separated by newlines.
TEST(QuietHours, DigestListsEveryTextInOrder) {
    std::vector<state::PendingNotice> parts(3);
    parts[0].kind = state::NoticeKind::alert;
    parts[0].text = "23:10 db1 down";
    parts[1].kind = state::NoticeKind::recovery;
    parts[1].text = "23:40 db1 back";
    parts[2].kind = state::NoticeKind::alert;
    parts[2].text = "02:00 web down";
    for (int i = 0; i < 3; ++i)
        parts[static_cast<std::size_t>(i)].first_queued = 100 + i;
    // db1 came back; web is still down.
    parts[0].resolved = true;
    const auto mail = policy::quiet_digest(state::Channel::email, "22:00-07:00", parts);
    EXPECT_EQ(mail.text, "hostvigil: quiet hours 22:00-07:00: 2 down, 1 back, 1 still down");
    EXPECT_EQ(mail.body, "23:10 db1 down\n23:40 db1 back\n02:00 web down (still down)\n");
    EXPECT_EQ(mail.kind, state::NoticeKind::alert);
    EXPECT_EQ(mail.first_queued, 100);
    // A single held part still produces a digest, of kind recovery because no part is an alert.
    const auto chat = policy::quiet_digest(state::Channel::telegram, "22:00-07:00", {parts[1]});
    EXPECT_EQ(chat.text, "hostvigil: quiet hours 22:00-07:00: 1 back\n23:40 db1 back");
    EXPECT_EQ(chat.kind, state::NoticeKind::recovery);
    // Held reminders are counted as such, not as recoveries.
    std::vector<state::PendingNotice> reminded(2);
    reminded[0].kind = state::NoticeKind::reminder;
    reminded[0].text = "03:40 db1 still down [reminder 1]";
    reminded[1].kind = state::NoticeKind::alert;
    reminded[1].text = "03:10 web down";
    // The reminder is not counted as down or back, and its count comes after the still-down count.
    EXPECT_EQ(policy::quiet_digest(state::Channel::email, "22:00-07:00", reminded).text,
              "hostvigil: quiet hours 22:00-07:00: 1 down, 1 still down, 1 reminder");
    // A degraded notice still open is marked too, one whose quality came back is not.
    std::vector<state::PendingNotice> quality(2);
    quality[0].kind = state::NoticeKind::degraded;
    quality[0].text = "Degraded: db1 loss 40 %";
    quality[1].kind = state::NoticeKind::degraded;
    quality[1].text = "Degraded: web loss 50 %";
    quality[1].resolved = true;
    // Two degraded notices count as "2 quality notices", and only the unresolved one gets " (still
    // degraded)".
    EXPECT_EQ(policy::quiet_digest(state::Channel::telegram, "22:00-07:00", quality).text,
              "hostvigil: quiet hours 22:00-07:00: 2 quality notices\n"
              "Degraded: db1 loss 40 % (still degraded)\nDegraded: web loss 50 %");
    // When only reminders were held, the summary carries just their count.
    EXPECT_EQ(policy::quiet_digest(state::Channel::email, "22:00-07:00", {reminded[0]}).text,
              "hostvigil: quiet hours 22:00-07:00: 1 reminder");
}

}  // namespace
}  // namespace hv
