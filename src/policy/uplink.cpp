/*
 * Decides whether a round of uplink probes means the monitor itself is offline, and builds the
 * console line and the back-online notice, both listing names through join_names.
 */
#include "policy/uplink.h"

#include "output/timestamp.h"

namespace hv {

bool link_offline(int checked, int failed) {
    // "More than half" in integers: 2 failed of 4 gives 4 > 4, false, and 3 of 5 gives 6 > 5,
    // true. A checked count of 0 is never offline.
    return checked > 0 && failed * 2 > checked;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty())
            out += ", ";
        out += name;
    }
    return out;
}

std::string offline_line(const std::vector<std::string>& failing) {
    return "Monitor offline: uplink " + join_names(failing) + " not answering";
}

std::vector<std::string> back_online_notice(std::time_t from, std::time_t to,
                                            const std::vector<std::string>& still_down) {
    // A clock set back during the outage must not give a negative span.
    const long long minutes = to > from ? static_cast<long long>(to - from) / 60 : 0;
    std::vector<std::string> lines;
    lines.push_back("hostvigil was offline from " + std::string(format_timestamp(from).view()) +
                    " to " + std::string(format_timestamp(to).view()) + " (" +
                    std::to_string(minutes) + " min)");
    if (!still_down.empty())
        lines.push_back("Still down from before: " + join_names(still_down));
    return lines;
}

}  // namespace hv
