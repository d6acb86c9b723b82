// -snooze and -unsnooze: mute hosts for a while, with or without a running instance. They
// write only the snoozes file; the running instance reads it before every round.
#pragma once

#include "config/monitor_config.h"

namespace hv {

/// `args` are the words after -snooze. None: lists the snoozes in force. Else TARGET (a host
/// text of the monitor file, or "all"), DURATION ("90m", "2h", "1d", at most 30 days) and an
/// optional reason of the remaining words. Returns the exit code.
int command_snooze(MonitorSettings& settings, HostTable& hosts, int argc, char** args);

/// `args` are the words after -unsnooze: TARGET ends the snooze of that target; "all" ends
/// every snooze. Returns the exit code.
int command_unsnooze(int argc, char** args);

}  // namespace hv
