// The keys of the connection-quality, confirmation and flapping rules, read the same way by
// run mode and by -check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/monitor_config.h"

namespace hv {

/// True when `key` is one of the rules' keys (`loss_percent`, `rtt_ms`, `degradecount`,
/// `alertwindow`, `recovercount`, `flap_detection`, `flap_high`, `flap_low`). A valid value
/// is set in `rules`; an invalid one leaves the rule as it was and says why in `problem`
/// ("loss_percent must be 1-100"), which stays empty otherwise.
bool apply_quality_key(QualityRules& rules, std::string_view key, std::string_view value,
                       std::string& problem);

/// What the rules of one host say together, once its block is read: an `alertwindow` below the
/// host's `alertcount` counts in a row instead, a `flap_low` not below `flap_high` gets the
/// defaults back. Each correction is said in `problems`, one text per line.
void settle_quality_rules(QualityRules& rules, std::int32_t alertcount,
                          std::vector<std::string>& problems);

}  // namespace hv
