#include "trace/path_tracer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/trace_command.h"
#include "scratch.h"

namespace hv::trace {
namespace {

using test::ScopedPath;
using test::ScratchDir;

// A fake tool `name` in `dir`: a shell script with `body`, executable.
void write_tool(const ScratchDir& dir, const std::string& body) {
    const std::string path = dir.write(platform::trace_tool(), "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The fake's own directory first, then the system's programs (sh, sleep, stdbuf).
std::string tool_path(const ScratchDir& dir) {
    return dir.dir().string() + ":/usr/bin:/bin";
}

// The fake tools are shell scripts.
#ifdef _WIN32
#define SKIP_WITHOUT_SHELL() GTEST_SKIP() << "the fake tool is a POSIX shell script"
#else
#define SKIP_WITHOUT_SHELL() (void)0
#endif

TEST(PathTracer, MissingToolIsNamed) {
    ScratchDir empty("trace-none");
    ScopedPath path(empty.dir().string());
    PathTracer tracer(std::chrono::milliseconds(5000), 2);
    EXPECT_EQ(tracer.line("a", "10.0.0.9"),
              std::string("Path: not traced (") + platform::trace_tool() + " not found)");
}

TEST(PathTracer, UnusableHostIsNeverHandedToTheTool) {
    PathTracer tracer(std::chrono::milliseconds(5000), 2);
    EXPECT_EQ(tracer.line("a", "-m1"), "Path: not traced (host name not usable)");
    EXPECT_EQ(tracer.line("b", "db1;reboot"), "Path: not traced (host name not usable)");
}

TEST(PathTracer, ReadsTheToolsHopsAndTracesEachKeyOnce) {
    SKIP_WITHOUT_SHELL();
    ScratchDir dir("trace-once");
    // Each run leaves a line in runs.txt; the arguments are checked too.
    write_tool(dir, "echo \"$*\" >> '" + dir.path("runs.txt") +
                        "'\n"
                        "printf ' 1?: [LOCALHOST]   pmtu 1500\\n 1:  10.0.0.1   0.5ms\\n"
                        " 2:  10.0.0.2   0.7ms\\n 3:  no reply\\n'\n");
    ScopedPath path(tool_path(dir));
    PathTracer tracer(std::chrono::milliseconds(20000), 4);
    tracer.start("alert 1", "10.0.0.9");
    // The three channels of one alert ask for its line at once.
    std::vector<std::future<std::string>> lines;
    for (int i = 0; i < 3; ++i)
        lines.push_back(std::async(std::launch::async,
                                   [&tracer] { return tracer.line("alert 1", "10.0.0.9"); }));
    for (auto& line : lines)
        EXPECT_EQ(line.get(), "Path: last answering hop 2 (10.0.0.2) of 15; hop 3 silent");
    EXPECT_EQ(tracer.started(), 1);
    EXPECT_EQ(dir.read("runs.txt"), "-n -m 15 10.0.0.9\n");
    // Another alert is another trace.
    EXPECT_EQ(tracer.line("alert 2", "10.0.0.9"),
              "Path: last answering hop 2 (10.0.0.2) of 15; hop 3 silent");
    EXPECT_EQ(tracer.started(), 2);
}

TEST(PathTracer, ToolThatHangsIsEndedWithinTheBound) {
    SKIP_WITHOUT_SHELL();
    ScratchDir dir("trace-hang");
    write_tool(dir, "exec sleep 600\n");
    ScopedPath path(tool_path(dir));
    PathTracer tracer(std::chrono::milliseconds(2000), 1);
    tracer.start("a", "10.0.0.9");
    // Waits for its turn behind the hanging one, which takes it past the bound.
    tracer.start("b", "10.0.0.9");
    EXPECT_EQ(tracer.line("a", "10.0.0.9"), "Path: not traced (timed out)");
    EXPECT_EQ(tracer.line("b", "10.0.0.9"), "Path: not traced (too many traces at once)");
}

TEST(PathTracer, HopsPrintedBeforeTheBoundAreKept) {
    SKIP_WITHOUT_SHELL();
    ScratchDir dir("trace-cut");
    // A path that ends at hop 2: the tool would wait on hop 3 and beyond for long.
    write_tool(dir,
               "printf ' 1?: [LOCALHOST]   pmtu 1500\\n 1:  10.0.0.1   0.5ms\\n"
               " 2:  10.0.0.2   0.7ms\\n'\nexec sleep 600\n");
    ScopedPath path(tool_path(dir));
    PathTracer tracer(std::chrono::milliseconds(2000), 1);
    EXPECT_EQ(tracer.line("a", "10.0.0.9"),
              "Path: last answering hop 2 (10.0.0.2) of 15; cut short at 2 s");
}

TEST(PathTracer, ToolFailureIsNamed) {
    SKIP_WITHOUT_SHELL();
    ScratchDir dir("trace-fail");
    write_tool(dir, "echo 'tracepath: db1: Name or service not known' >&2\nexit 1\n");
    ScopedPath path(tool_path(dir));
    PathTracer tracer(std::chrono::milliseconds(5000), 1);
    EXPECT_EQ(tracer.line("a", "db1"), "Path: not traced (tracepath exit code 1)");
}

}  // namespace
}  // namespace hv::trace
