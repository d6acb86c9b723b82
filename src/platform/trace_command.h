// The command line of the system's path tracer: the tool, its options and its output's form
// differ between operating systems.
#pragma once

#include <string>
#include <vector>

namespace hv::platform {

/// Hops a path trace tries at most.
inline constexpr int kTraceMaxHops = 15;

/// How the tool lays out its hops.
enum class TraceFormat {
    tracepath,  ///< iputils tracepath: " 3:  10.0.0.1  0.5ms", " 4:  no reply", "... reached"
    tracert,    ///< Windows tracert: "  3    <1 ms  *  2 ms  10.0.0.1", in the system's language
};

/// The tool's name as found through PATH ("tracepath" or "tracert") and its output's form.
const char* trace_tool();
TraceFormat trace_format();

/// The argument vector that traces the path to `host` over at most kTraceMaxHops hops, printing
/// addresses only in numeric form. `tool_path` is where find_program found trace_tool(). On
/// POSIX the run goes through stdbuf when it is there, so that each hop line leaves the tool as
/// it is printed and a trace ended at its time limit still shows the hops it got to. The host
/// is the last argument, passed as it is: callers check it first (is_usable_host), so it never
/// reads as an option.
std::vector<std::string> trace_argv(const std::string& tool_path, const std::string& host);

}  // namespace hv::platform
