#include "policy/muting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv {
namespace {

// Of several snoozes in force for one host, the one ending last sets the end, in whichever
// order they are listed; a host-specific and an "all" snooze count alike.
TEST(MutingAt, TheSnoozeEndingLastSetsTheEndWhereverItIsListed) {
    const MaintenanceList none;
    const std::vector<std::vector<Snooze>> orders = {
        {{"a", 3000, "late"}, {"a", 2000, "early"}},
        {{"a", 2000, "early"}, {"a", 3000, "late"}},
        {{"all", 3000, ""}, {"a", 2000, ""}},
        {{"a", 2000, ""}, {"all", 3000, ""}, {"a", 1000, ""}},
    };
    for (const std::vector<Snooze>& snoozes : orders) {
        const Muting muting = muting_at(none, none, "a", snoozes, 100);
        EXPECT_EQ(muting.reason, MuteReason::snoozed);
        EXPECT_EQ(muting.until, 3000) << snoozes.front().until;
    }
}

// A timeline of one lasting verdict (flapping or degraded): per check its change, whether it
// holds after the check and whether the host is muted; what the stage lets out per check.
TEST(SilenceLasting, HoldsStartsWhileMutedAndReplaysThoseStillTrue) {
    using C = LastingChange;
    using S = Silenced;
    struct Step {
        C change;
        bool holds;
        bool muted;
        S want;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"unmuted start and end",
         {{C::started, true, false, S::start},
          {C::none, true, false, S::none},
          {C::ended, false, false, S::end}}},
        {"start while muted goes out at the first check after the mute",
         {{C::started, true, true, S::held},
          {C::none, true, true, S::none},
          {C::none, true, false, S::start},
          {C::none, true, false, S::none},
          {C::ended, false, false, S::end}}},
        {"start and end inside the mute: neither goes out",
         {{C::started, true, true, S::held},
          {C::ended, false, true, S::withdrawn},
          {C::none, false, false, S::none}}},
        {"held start ended after the mute, before a check replayed it: no end either",
         {{C::started, true, true, S::held}, {C::ended, false, false, S::withdrawn}}},
        {"start before the mute: its end goes out while muted",
         {{C::started, true, false, S::start},
          {C::none, true, true, S::none},
          {C::ended, false, true, S::end}}},
    };
    for (const Case& c : cases) {
        bool held = false;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            EXPECT_EQ(silence_lasting(step.change, step.holds, step.muted, held), step.want)
                << c.name << ", check " << i;
        }
        EXPECT_FALSE(held) << c.name;
    }
    // A mark whose verdict no longer holds (a restart with the rule taken out) is dropped.
    bool held = true;
    EXPECT_EQ(silence_lasting(C::none, false, false, held), S::none);
    EXPECT_FALSE(held);
}

}  // namespace
}  // namespace hv
