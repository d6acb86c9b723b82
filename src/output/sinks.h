// The two ways out of run mode: the event log and the console. The silent flag is looked at
// here and nowhere else. Both are safe to call from any thread; their locks are innermost.
// While an OutputWriter lives they only queue their text, and its threads write it.
#pragma once

#include <cstddef>
#include <string_view>

#include "output/fixed_text.h"

namespace hv {

/// Name of the event log in the working directory.
inline constexpr const char* kEventLogFile = "hostvigil_log.txt";

/// Sets the process-wide silent flag (the -s argument). It is never cleared in a real run.
void set_silent(bool silent);
bool is_silent();

/// Appends one entry "<timestamp> <message>\n" to the event log, opening and closing the file
/// for the entry, so a log deleted or moved while running is recreated by the next entry.
/// An entry that cannot be written is dropped silently. Entries never interleave.
void log_event(const char* fmt, ...) HV_PRINTF(1, 2);

/// Writes the formatted text to standard output whatever the silent flag says: the output of
/// the maintenance commands. A Windows console shows it as characters, so text outside ASCII
/// reads right; elsewhere the bytes go out unchanged.
void print_out(const char* fmt, ...) HV_PRINTF(1, 2);
/// The same for text that is ready.
void print_text(std::string_view text);

/// Writes the formatted text to standard output unchanged and flushes it, unless silent.
void console_print(const char* fmt, ...) HV_PRINTF(1, 2);

/// While it lives, console_print and log_event hand their texts to two writer threads of its
/// own (one for the console, one for the event log) and return at once, so that a console
/// nobody reads (a full pipe, a paused terminal) or a hung disk under the log never stops a
/// caller. Each destination keeps its order. Up to kQueuedOutputBytes wait per destination;
/// beyond that texts are dropped and counted, and once the destination takes texts again one
/// line says so: "N console lines dropped" on the console, "N event log entries dropped" in
/// the log. Run mode holds one; the maintenance commands write directly, as without it.
/// At most one lives at a time; it is made and destroyed on the main thread.
class OutputWriter {
  public:
    OutputWriter();
    /// Writes out everything queued and stops the threads. A console write that has not
    /// returned after ten seconds is given up on (its thread is left to end with the
    /// process), so a console nobody reads never keeps the monitor from ending.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
};

/// The most bytes an OutputWriter holds for one destination.
inline constexpr std::size_t kQueuedOutputBytes = 1024 * 1024;

}  // namespace hv
