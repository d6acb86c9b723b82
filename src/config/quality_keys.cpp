/*
 * Applies one configuration key of a host's quality rules to a QualityRules value, then reconciles
 * the rules that depend on each other. apply_quality_key matches the key against a table of
 * bounded integer fields, each written through a pointer to member, and handles the yes/no
 * flap_detection key separately. read_bounded checks the digits and the range before anything is
 * stored. settle_quality_rules compares alertwindow with alertcount and flap_low with flap_high,
 * so it only makes sense after all of a host's keys are applied.
 */
#include "config/quality_keys.h"

#include <vector>

#include "config/syntax.h"

namespace hv {
namespace {

// Upper bounds used in the key table below; degradecount and recovercount share kMaxConfirmCount.
constexpr std::int32_t kMaxRttMs = 60000;
constexpr std::int32_t kMaxConfirmCount = 100;

// A whole number from `low` to `high`, nothing else on the line; false otherwise.
bool read_bounded(std::string_view value, std::int32_t low, std::int32_t high, std::int32_t& out) {
    const std::string_view text = trim_view(value);
    // At most 9 digits and no sign, so parse_config_number never saturates here: 999999999 still
    // fits in 32 bits. Values such as "-5", "+5" or "1.5" are refused.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const std::int32_t number = parse_config_number(text);
    if (number < low || number > high)
        return false;
    // out is written only on success, so a bad value leaves the rule field as it was.
    out = number;
    return true;
}

}  // namespace

bool apply_quality_key(QualityRules& rules, std::string_view key, std::string_view value,
                       std::string& problem) {
    // Cleared first, so an empty problem after the call means the value was accepted or the key
    // was unknown.
    problem.clear();
    struct Bounded {
        std::string_view key;
        std::int32_t QualityRules::*field;
        std::int32_t low;
        std::int32_t high;
    };
    // Each entry is a key, the field it sets and an inclusive range. Only alertwindow and flap_low
    // accept 0.
    static const Bounded kBounded[] = {
        {"loss_percent", &QualityRules::loss_percent, 1, 100},
        {"rtt_ms", &QualityRules::rtt_ms, 1, kMaxRttMs},
        {"degradecount", &QualityRules::degradecount, 1, kMaxConfirmCount},
        {"alertwindow", &QualityRules::alertwindow, 0, kMaxAlertWindow},
        {"recovercount", &QualityRules::recovercount, 1, kMaxConfirmCount},
        {"flap_high", &QualityRules::flap_high, 1, 100},
        {"flap_low", &QualityRules::flap_low, 0, 99},
    };
    for (const Bounded& b : kBounded) {
        if (key != b.key)
            continue;
        // For example, loss_percent "150" leaves the field unchanged and yields "loss_percent must
        // be 1-100".
        if (!read_bounded(value, b.low, b.high, rules.*b.field))
            problem = std::string(key) + " must be " + std::to_string(b.low) + "-" +
                      std::to_string(b.high);
        // True means the key was recognised, valid value or not; validity is told only by problem.
        return true;
    }
    if (key == "flap_detection") {
        const std::string_view text = trim_view(value);
        if (equals_ignoring_case(text, "yes"))
            rules.flap_detection = 1;
        else if (equals_ignoring_case(text, "no"))
            rules.flap_detection = 0;
        else
            problem = "flap_detection must be yes or no";
        return true;
    }
    // Unknown key: nothing is set and problem stays empty.
    return false;
}

void settle_quality_rules(QualityRules& rules, std::int32_t alertcount,
                          std::vector<std::string>& problems) {
    // An alertwindow of 0 is never touched. For example, alertwindow 3 with alertcount 5 is
    // reported and reset to 0.
    if (rules.alertwindow > 0 && rules.alertwindow < alertcount) {
        problems.push_back("alertwindow " + std::to_string(rules.alertwindow) +
                           " is below alertcount " + std::to_string(alertcount) +
                           "; failures count in a row");
        rules.alertwindow = 0;
    }
    if (rules.flap_low >= rules.flap_high) {
        problems.push_back("flap_low " + std::to_string(rules.flap_low) +
                           " must be below flap_high " + std::to_string(rules.flap_high));
        // Both bounds go back to their defaults together, not just the offending one. For example,
        // flap_low 60 with flap_high 50 restores both defaults.
        rules.flap_high = QualityRules{}.flap_high;
        rules.flap_low = QualityRules{}.flap_low;
    }
}

}  // namespace hv
