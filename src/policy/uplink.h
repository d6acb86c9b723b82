// The monitor's own link: when the addresses it must always reach stop answering, the hosts'
// failures say nothing about the hosts. The rule and the texts, apart from the probes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace hv {

/// True when more than half of `checked` uplinks failed: the round is offline. No uplinks
/// (`checked` 0) never make a round offline.
bool link_offline(int checked, int failed);

/// "a, b, c".
std::string join_names(const std::vector<std::string>& names);

/// "Monitor offline: uplink 10.0.0.1, 192.168.1.1 not answering", for the console and the log.
std::string offline_line(const std::vector<std::string>& failing);

/// The notice sent when the link returns, in lines: "hostvigil was offline from T1 to T2
/// (N min)" (local timestamps, N whole minutes), then "Still down from before: a, b" when
/// `still_down` names any host.
std::vector<std::string> back_online_notice(std::time_t from, std::time_t to,
                                            const std::vector<std::string>& still_down);

}  // namespace hv
