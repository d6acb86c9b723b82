/*
 * Finds the hosts cut off behind a failed parent and words them for the parent's alert.
 * unreachable_behind marks hosts in repeated passes over host numbers 1 to host_count, outward
 * from the parent. A host is added when it names a marked parent and its own last check and all
 * its parents' last checks failed. behind_sentence counts the resulting names and lists the first
 * kBehindNamesShown.
 */
#include "policy/parents.h"

#include <cstddef>

namespace hv {
namespace {

bool last_check_failed(const HostRecord& record) {
    // A host with no recent results counts as not failed.
    return record.history.recent_count > 0 && !record.history.recent_up(0);
}

bool all_parents_failed(const HostTable& table, const HostRecord& record) {
    for (int i = 0; i < record.parent_count; ++i) {
        if (!last_check_failed(table.at(record.parents[static_cast<std::size_t>(i)])))
            return false;
    }
    // The loop passes trivially with no parents, so the count check keeps a parentless host from
    // counting as cut off.
    return record.parent_count > 0;
}

bool names_parent(const HostRecord& record, const std::vector<bool>& behind) {
    for (int i = 0; i < record.parent_count; ++i) {
        if (behind[static_cast<std::size_t>(record.parents[static_cast<std::size_t>(i)])])
            return true;
    }
    return false;
}

}  // namespace

std::vector<int> unreachable_behind(const HostTable& table, int host_count, int parent) {
    // `behind` grows from the parent outwards until a pass adds nobody; parents form no loop,
    // so at most host_count passes.
    std::vector<bool> behind(static_cast<std::size_t>(host_count) + 1, false);
    behind[static_cast<std::size_t>(parent)] = true;
    // A host listed before its parent can only be added in a later pass. For h1 -> h2 -> h3 -> h4
    // from 4, pass one adds h3, then h2, then h1, and the fourth pass adds none.
    for (bool grew = true; grew;) {
        grew = false;
        for (int host = 1; host <= host_count; ++host) {
            const HostRecord& record = table.at(host);
            // all_parents_failed keeps a host reachable while any one of its parents answers, even
            // if a marked parent named it.
            if (behind[static_cast<std::size_t>(host)] || !names_parent(record, behind) ||
                !last_check_failed(record) || !all_parents_failed(table, record))
                continue;
            behind[static_cast<std::size_t>(host)] = true;
            grew = true;
        }
    }
    std::vector<int> hosts;
    for (int host = 1; host <= host_count; ++host) {
        // The parent itself was marked to seed the search and is left out.
        if (host != parent && behind[static_cast<std::size_t>(host)])
            hosts.push_back(host);
    }
    return hosts;
}

std::string behind_sentence(const std::vector<std::string>& names) {
    if (names.empty())
        return {};
    std::string text =
        std::to_string(names.size()) + (names.size() == 1 ? " host behind it is unreachable: "
                                                          : " hosts behind it are unreachable: ");
    // Example: 23 names list n1 to n20, then " and 3 more".
    const std::size_t shown = names.size() < kBehindNamesShown
                                  ? names.size()
                                  : static_cast<std::size_t>(kBehindNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += ", ";
        text += names[i];
    }
    if (names.size() > shown)
        text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

}  // namespace hv
