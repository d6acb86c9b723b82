// What a path trace's output says: the last hop that answered, the first one that stayed
// silent after it, and whether the target itself answered. Pure functions of the text.
#pragma once

#include <string>
#include <string_view>

namespace hv::trace {

/// One trace's findings.
struct TraceResult {
    int last_hop = 0;          ///< the highest hop that answered; 0: none did
    std::string last_address;  ///< that hop's address
    int max_hops = 0;          ///< the most hops the trace tried
    int silent_hop = 0;        ///< the first hop after last_hop that gave no answer; 0: none seen
    bool reached = false;      ///< the target answered (last_hop is the target)
    bool hops_seen = false;    ///< the output held at least one hop line, answered or silent
};

/// Reads iputils tracepath output (" 1?: [LOCALHOST] pmtu 1500", " 3:  10.0.0.1  0.5ms",
/// " 4:  no reply", " 5:  10.0.0.9  0.7ms reached", "Too many hops: pmtu 1500"). A hop may
/// appear on several lines; it counts as answered when any of them names an address.
TraceResult parse_tracepath(std::string_view output, int max_hops);

/// Reads Windows tracert output by its structure, whatever the system's language: a hop line
/// starts with the hop number, then up to three times ("<1 ms", "12 ms") or '*', then the
/// address; a line of three '*' followed by words is a silent hop. The target is reached when
/// the last answering hop's address is `target` (an address) or the address tracert names in
/// brackets in its heading for a name ("Tracing route to db1 [10.0.0.9]").
TraceResult parse_tracert(std::string_view output, std::string_view target, int max_hops);

/// The line an alert carries:
///   "Path: reached 10.0.0.9 in 4 hops"
///   "Path: last answering hop 3 (10.0.0.1) of 15; hop 4 silent"
///   "Path: no hop answered of 15; hop 1 silent"
/// with "; cut short at 20 s" added when the trace was ended at `cut_seconds` (0: it ended by
/// itself). Without a hop line: "Path: not traced (timed out)" when cut short, else
/// "Path: not traced (no hops in the output)".
std::string path_line(const TraceResult& result, int cut_seconds);

/// "Path: not traced (<reason>)".
std::string not_traced_line(std::string_view reason);

}  // namespace hv::trace
