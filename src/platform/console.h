// The program's command line and its standard streams, as UTF-8 texts on every system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

/// The program's arguments as UTF-8 texts, the program name first. POSIX: `argv` as given.
/// Windows: read again from the system's wide command line, since the C runtime's `argv`
/// holds only what the ANSI code page can show.
std::vector<std::string> program_arguments(int argc, char** argv);

enum class StandardStream { output, error };

/// Writes the UTF-8 text to standard output or standard error, after whatever the C runtime
/// still holds for that stream. POSIX: the bytes unchanged. Windows: each line feed as CR LF,
/// as the C runtime writes its standard streams; to a console as characters (UTF-16), a UTF-8
/// sequence split across two calls written once its end arrives; to a file or a pipe as the
/// bytes. Safe to call from any thread.
void write_standard(StandardStream stream, std::string_view text);

}  // namespace hv::platform
