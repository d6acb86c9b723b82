// What a parent's alert says of the hosts behind it.
#pragma once

#include <string>
#include <vector>

#include "config/monitor_config.h"

namespace hv {

/// Names listed in a parent's alert; the rest are counted ("and N more").
inline constexpr int kBehindNamesShown = 20;

/// The host numbers, in host order, of the hosts behind `parent` that are unreachable: hosts
/// whose last check failed while the last checks of all their parents failed, reached from
/// `parent` through such hosts (so a chain a -> b -> c counts c behind a). Reads the records'
/// run-time fields: the caller holds the host-state lock or knows that no check runs.
std::vector<int> unreachable_behind(const HostTable& table, int host_count, int parent);

/// "1 host behind it is unreachable: a" or "12 hosts behind it are unreachable: a, b, ...",
/// the list cut after kBehindNamesShown names with " and N more". Empty for no names.
std::string behind_sentence(const std::vector<std::string>& names);

}  // namespace hv
