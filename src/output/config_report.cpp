/*
 * Routes configuration findings either to standard output or to the innermost ConfigReportCapture
 * alive on the calling thread. Captures form a per-thread stack through `outer_`: construction
 * pushes and destruction pops, so they must end in reverse order of creation. config_report
 * formats each finding in two passes, measuring it and then writing it, and first_line picks out
 * the first real finding.
 */
#include "output/config_report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/console.h"

namespace hv {
namespace {

// Top of this thread's capture stack; null means findings go to standard output.
thread_local ConfigReportCapture* active_capture = nullptr;

}  // namespace

ConfigReportCapture::ConfigReportCapture() : outer_(active_capture) {
    active_capture = this;
}

ConfigReportCapture::~ConfigReportCapture() {
    active_capture = outer_;
}

std::string ConfigReportCapture::first_line() const {
    std::size_t start = 0;
    while (start < text_.size()) {
        std::size_t end = text_.find('\n', start);
        if (end == std::string::npos)
            end = text_.size();
        std::string line = text_.substr(start, end - start);
        // Trailing carriage returns and spaces are trimmed, so CRLF line ends and blank-looking
        // lines are handled.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // rfind with position 0 is a prefix test: lines beginning "Info:" are skipped.
        if (!line.empty() && line.rfind("Info:", 0) != 0)
            return line;
        start = end + 1;
    }
    return {};
}

void config_report(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The copy is needed because the measuring vsnprintf consumes `args`.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    // An empty result or a formatting error writes nothing.
    if (size > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
        const std::string_view text(buffer.data(), static_cast<std::size_t>(size));
        if (active_capture != nullptr)
            active_capture->text_.append(text);
        else
            platform::write_standard(platform::StandardStream::output, text);
    }
    va_end(again);
}

}  // namespace hv
