// The maintenance commands of the process shell. Each prints straight to standard output (the
// silent flag never mutes them) and returns the process exit code.
#pragma once

#include <string>

#include "config/monitor_config.h"

namespace hv {

/// How long -stop and -uninstall wait for an orderly stop: sends in flight get curl's own
/// bound of 60 s each, and the queue behind them is sent too, so this is generous on purpose.
inline constexpr int kStopWaitSeconds = 150;

/// Shows a wait for an orderly stop on standard output: nothing for the first seconds (an idle
/// instance ends within about one), then `intro` once and a dot for every further second.
class StopWaitNotice {
  public:
    explicit StopWaitNotice(std::string intro);
    /// Another second has passed, `waited` in all; false once kStopWaitSeconds have passed.
    bool second(int waited);
    /// Ends the line of dots, when one was begun.
    void end();

  private:
    std::string intro_;
    bool shown_ = false;
};

/// The banner's first line without its leading line feed: "HOSTVIGIL <system> Version 1.0"
/// followed by the maker credit.
const char* banner_text();

int print_usage(const char* program);
int command_start();
int command_stop();
/// Asks the running instance of this directory to read its configuration files again; 1 when
/// there is none or it cannot be asked.
int command_reload();
int command_status();

/// How -summary prints its view: the aligned table, or one JSON object (--json).
enum class SummaryForm { table, json };

/// Prints the aligned table of every configured host from the state file: its state, since
/// when, last check, round trip, 24-hour availability and last result, with a note when the
/// state is older than two rounds; or the same view as one JSON object. 1 when there is no
/// usable state file or no configuration: the message is printed as for the table, and no JSON.
int command_summary(MonitorSettings& settings, HostTable& hosts, SummaryForm form);

}  // namespace hv
