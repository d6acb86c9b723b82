// The reload request of run mode: SIGHUP (POSIX) or the instance's reload event (Windows),
// sent by `-reload` or by a service manager. Run mode takes it between rounds and reads its
// configuration files again.
#pragma once

#include <cstdint>
#include <string>

#include "platform/instance.h"

namespace hv::platform {

/// Keeps a reload request that comes before accept_reload_requests, from the moment the PID file
/// names this process: POSIX installs the SIGHUP handler here, so such a signal is taken at the
/// first round instead of ending the process (SIGHUP's default); Windows has nothing to do.
/// Call once on the main thread, before the PID file is claimed.
void prepare_reload_requests();

/// Lets `-reload` reach this instance, which holds the PID file known by `file_key`
/// (LockedFile::file_key). POSIX: installs the SIGHUP handler. Windows: creates the named
/// event that request_instance_reload sets, in the global namespace when allowed, else in
/// this session's. Call once on the main thread, right after the PID file is claimed.
void accept_reload_requests(const std::string& file_key);

/// True once per request: takes the reload request, clearing it. Safe from any thread.
bool take_reload_request();

/// Sets the reload request by hand (tests).
void request_reload();

/// Asks the instance `pid` that holds the PID file known by `file_key` to reload, with the
/// same care as request_instance_stop: SIGHUP on POSIX, sent only once the process is seen to
/// hold that file's lock; on Windows the named event "hostvigil-reload-<pid>-<key>".
StopRequest request_instance_reload(std::uint32_t pid, const std::string& file_key);

}  // namespace hv::platform
