// Where the configuration loaders and the checker write what they find: standard output, as
// the maintenance commands and a starting instance show it, or a capture, so that a running
// instance that reads its files again can log the first finding instead.
#pragma once

#include <string>

#include "output/fixed_text.h"

namespace hv {

/// Writes one finding to standard output, unless a ConfigReportCapture is active on this
/// thread: then it is added to the capture. Never muted by the silent flag.
void config_report(const char* fmt, ...) HV_PRINTF(1, 2);

/// While it lives, the findings written on this thread go into it instead of standard output.
/// Captures nest: the innermost one gets the text.
class ConfigReportCapture {
  public:
    ConfigReportCapture();
    ~ConfigReportCapture();
    ConfigReportCapture(const ConfigReportCapture&) = delete;
    ConfigReportCapture& operator=(const ConfigReportCapture&) = delete;

    const std::string& text() const { return text_; }
    /// The first finding captured: its first non-empty line that is not an "Info:" note,
    /// without its line end; empty when there is none.
    std::string first_line() const;

  private:
    friend void config_report(const char* fmt, ...);
    std::string text_;
    ConfigReportCapture* outer_;
};

}  // namespace hv
