#include "output/sinks.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "output/timestamp.h"
#include "output/writer_lane.h"
#include "platform/console.h"
#include "platform/files.h"

namespace hv {
namespace {

std::atomic<bool> silent_flag{false};
std::mutex log_lock;
std::mutex console_lock;

// The lanes of the living OutputWriter, if any. A caller takes its own reference, so a lane
// stopped meanwhile only refuses the text, which the caller then writes itself.
std::mutex lanes_lock;
std::shared_ptr<WriterLane> console_lane;
std::shared_ptr<WriterLane> log_lane;

// How long a stop waits on one console write that does not return: a console nobody reads
// must not keep the monitor from ending. The event log is written out whatever it takes, as
// the state file's last write on the same disk would wait as long.
constexpr std::chrono::seconds kConsoleStopStall{10};
constexpr std::chrono::hours kLogStopStall{24};

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string log_entry(const std::string& message) {
    std::string line = timestamp_now().c_str();
    line += ' ';
    line += message;
    line += '\n';
    return line;
}

// Appends whole entries to the log, opened for them and closed at once.
void append_entries(std::string_view entries) {
    std::lock_guard<std::mutex> guard(log_lock);
    std::FILE* f = platform::open_append(kEventLogFile);
    if (f == nullptr)
        return;
    // One write, so another process appending to the same log cannot split an entry.
    std::fwrite(entries.data(), 1, entries.size(), f);
    std::fclose(f);
}

void write_console(std::string_view text) {
    std::lock_guard<std::mutex> guard(console_lock);
    platform::write_standard(platform::StandardStream::output, text);
}

std::string console_gap(std::uint64_t dropped) {
    return std::to_string(dropped) + " console lines dropped\n";
}

std::string log_gap(std::uint64_t dropped) {
    return log_entry(std::to_string(dropped) + " event log entries dropped");
}

std::shared_ptr<WriterLane> lane_of(const std::shared_ptr<WriterLane>& lane) {
    std::lock_guard<std::mutex> guard(lanes_lock);
    return lane;
}

}  // namespace

void set_silent(bool silent) {
    silent_flag.store(silent);
}
bool is_silent() {
    return silent_flag.load();
}

void log_event(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string entry = log_entry(vformat(fmt, args));
    va_end(args);
    std::shared_ptr<WriterLane> lane = lane_of(log_lane);
    if (lane == nullptr || !lane->push(entry))
        append_entries(entry);
}

void print_out(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    print_text(text);
}

void print_text(std::string_view text) {
    write_console(text);
}

void console_print(const char* fmt, ...) {
    if (silent_flag.load())
        return;
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    std::shared_ptr<WriterLane> lane = lane_of(console_lane);
    if (lane == nullptr || !lane->push(text))
        write_console(text);
}

OutputWriter::OutputWriter() {
    auto console = std::make_shared<WriterLane>(kQueuedOutputBytes, console_gap, write_console);
    auto log = std::make_shared<WriterLane>(kQueuedOutputBytes, log_gap, append_entries);
    std::lock_guard<std::mutex> guard(lanes_lock);
    console_lane = std::move(console);
    log_lane = std::move(log);
}

OutputWriter::~OutputWriter() {
    std::shared_ptr<WriterLane> console, log;
    {
        std::lock_guard<std::mutex> guard(lanes_lock);
        console = std::move(console_lane);
        log = std::move(log_lane);
        console_lane.reset();
        log_lane.reset();
    }
    log->stop(kLogStopStall);
    console->stop(kConsoleStopStall);
}

}  // namespace hv
