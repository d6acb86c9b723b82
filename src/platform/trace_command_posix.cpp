#include <string>

#include "platform/process.h"
#include "platform/trace_command.h"

namespace hv::platform {

const char* trace_tool() {
    return "tracepath";
}

TraceFormat trace_format() {
    return TraceFormat::tracepath;
}

// iputils tracepath: -n numeric output, -m the most hops. It writes its hops through stdio,
// which holds them in a buffer while its output is a pipe: a trace ended at its time limit
// would leave nothing to read. stdbuf -oL makes it hand out each line as it is printed.
std::vector<std::string> trace_argv(const std::string& tool_path, const std::string& host) {
    std::vector<std::string> argv;
    if (!find_program("stdbuf").empty()) {
        argv = {"stdbuf", "-oL", tool_path};
    } else {
        argv = {"tracepath"};
    }
    argv.insert(argv.end(), {"-n", "-m", std::to_string(kTraceMaxHops), host});
    return argv;
}

}  // namespace hv::platform
