// Host parents: the hosts a host is reached through (a switch, a router). A host whose parents
// are all down is unreachable rather than down, and only the cause alerts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr int kMaxParents = 8;  ///< `parent` lines one host may have

/// One `parent` line of the monitor file: host number `child` (1-based) names `parent`.
struct ParentLine {
    int child = 0;
    std::string parent;  ///< the host text as written
    int line = 0;        ///< line number in the file, for the messages
};

/// Resolves `lines` against `hosts` (element i is host number i + 1; a text names the first
/// host with it). Prints one message per fault to standard output, the same for -check and run
/// mode: "Line %d: parent %s is not a host of this file", "Line %d: host %s is its own parent",
/// "Line %d: host %s has more than %d parents" and "Line %d: parent %s forms a loop: a -> b ->
/// a" (once per loop, at the line that closes it). Returns false when it printed anything.
/// `resolved`, when given, gets hosts.size() lists of parent host numbers, a parent named twice
/// listed once.
bool link_parents(const std::vector<std::string>& hosts, const std::vector<ParentLine>& lines,
                  std::vector<std::vector<int>>* resolved);

}  // namespace hv
