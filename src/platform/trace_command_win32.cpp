#include <string>

#include "platform/trace_command.h"

namespace hv::platform {

const char* trace_tool() {
    return "tracert";
}

TraceFormat trace_format() {
    return TraceFormat::tracert;
}

// Windows tracert: -d numeric output, -h the most hops, -w wait per reply in milliseconds.
// Three tries of 500 ms per silent hop keep a whole trace near the bound of an alert's trace.
// The runner finds tracert through PATH itself.
std::vector<std::string> trace_argv(const std::string& /*tool_path*/, const std::string& host) {
    return {"tracert", "-d", "-h", std::to_string(kTraceMaxHops), "-w", "500", host};
}

}  // namespace hv::platform
