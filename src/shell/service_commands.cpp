/*
 * Implements the -install, -uninstall and -service commands on top of the platform service calls.
 * Install and uninstall first check the name with valid_service_name, then turn each
 * platform::ServiceError into one printed line and an exit code of 0 or 1; on a platform without
 * service support both print the same note pointing to the systemd units. command_service silences
 * output and hands the run-mode body and its context to platform::run_as_service.
 */
#include "shell/service_commands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "output/sinks.h"
#include "platform/instance.h"
#include "platform/path_text.h"
#include "shell/commands.h"

namespace hv {
namespace {

// Also printed in the install error message, cast to int for the %d.
constexpr std::size_t kMaxServiceNameLength = 80;

const char* const kNotSupported =
    "Windows services only: on Linux use the systemd units hostvigil.service and "
    "hostvigil@.service (see README)\n";

}  // namespace

// Accepts 1 to 80 characters from ASCII letters, digits, '-', '_' and '.', with no leading '-':
// "x-" passes, "-x" fails. `name` must not be null, since strlen runs first.
bool valid_service_name(const char* name) {
    std::size_t length = std::strlen(name);
    if (length == 0 || length > kMaxServiceNameLength || name[0] == '-')
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        // Explicit ASCII ranges rather than locale-dependent classification, so any non-ASCII
        // byte, such as an accented letter, fails.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

int command_install(const char* name) {
    if (!valid_service_name(name)) {
        print_out("Invalid service name \"%s\": use up to %d letters, digits, '-', '_', '.'\n",
                  name, static_cast<int>(kMaxServiceNameLength));
        return 1;
    }
    std::error_code error;
    // The error_code overload does not throw; the directory as text is what the service is
    // installed to run in.
    std::string directory = platform::text_of_path(std::filesystem::current_path(error));
    // An empty text is treated like a failed lookup.
    if (error || directory.empty()) {
        print_out("Unable to install service %s: the current directory is unknown\n", name);
        return 1;
    }
    platform::ServiceOutcome outcome = platform::install_service(name, directory);
    switch (outcome.error) {
        case platform::ServiceError::none:
            break;
        case platform::ServiceError::not_supported:
            print_out("%s", kNotSupported);
            return 1;
        case platform::ServiceError::access_denied:
            print_out(
                "Unable to install service %s: administrator rights are needed (run the "
                "command prompt as administrator)\n",
                name);
            return 1;
        case platform::ServiceError::exists:
            print_out(
                "Unable to install service %s: a service of that name exists already "
                "(remove it with -uninstall %s, or choose another name)\n",
                name, name);
            return 1;
        // Any other error prints the platform's own detail text.
        default:
            print_out("Unable to install service %s: %s\n", name, outcome.detail.c_str());
            return 1;
    }
    print_out("Service %s installed: runs %s in %s\n", name,
              platform::own_executable_path().c_str(), directory.c_str());
    print_out(
        "It starts automatically after boot (delayed start) and is restarted after a "
        "crash.\n");
    // Only a warning: the service is installed either way. If the check itself fails, exists
    // returns false, so the note is printed then too.
    if (!std::filesystem::exists(platform::path_from_text(directory) / "hostvigil_host.txt", error))
        print_out(
            "Note: %s has no hostvigil_host.txt yet; the service cannot start without "
            "it.\n",
            directory.c_str());
    print_out("Start it now with: net start %s\n", name);
    return 0;
}

int command_uninstall(const char* name) {
    if (!valid_service_name(name)) {
        print_out("Invalid service name \"%s\"\n", name);
        return 1;
    }
    std::string intro = std::string("Waiting for service ") + name + " to stop ";
    StopWaitNotice notice(intro);
    // Captures nothing so it can be passed as a plain callback; the notice reaches it through the
    // void* context.
    auto progress = [](int waited, void* context) {
        return static_cast<StopWaitNotice*>(context)->second(waited);
    };
    platform::ServiceOutcome outcome = platform::uninstall_service(name, progress, &notice);
    // Closes the waiting line before any outcome message, whatever the result.
    notice.end();
    switch (outcome.error) {
        case platform::ServiceError::none:
            print_out("Service %s removed\n", name);
            return 0;
        case platform::ServiceError::not_supported:
            print_out("%s", kNotSupported);
            return 1;
        case platform::ServiceError::access_denied:
            print_out(
                "Unable to remove service %s: administrator rights are needed (run the "
                "command prompt as administrator)\n",
                name);
            return 1;
        case platform::ServiceError::not_found:
            print_out("Unable to remove service %s: no such service\n", name);
            return 1;
        case platform::ServiceError::not_ours:
            print_out("Unable to remove service %s: it does not run hostvigil, left alone\n", name);
            return 1;
        // Reports the fixed wait limit, not a measured time.
        case platform::ServiceError::still_running:
            print_out(
                "Unable to remove service %s: it has not stopped after %d s; it was left "
                "running and installed\n",
                name, kStopWaitSeconds);
            return 1;
        default:
            print_out("Unable to remove service %s: %s\n", name, outcome.detail.c_str());
            return 1;
    }
}

int command_service(const char* name, const char* directory, platform::ServiceBody run_mode_body,
                    void* context) {
    // A service has no console: everything worth keeping goes to the event log.
    set_silent(true);
    int code = platform::run_as_service(name, directory, run_mode_body, context);
    // -1 gets the hint that -service belongs to the service manager; any other result is returned
    // unchanged as the exit code.
    if (code == -1) {
        print_out(
            "-service is the entry the Windows service manager uses; install a service "
            "with -install\n");
        return 1;
    }
    return code;
}

}  // namespace hv
