#pragma once

#include "platform/AgentService.h"

#include <chrono>
#include <cstdio>

namespace quillbrook::app {

// "quillbrook --register-agent": replaces any registration of the background agent with a fresh
// one for the program folder that runs it. A folder systemd cannot run from is refused before
// anything is undone. A registration that takes prints "Agent registered for FOLDER (status N)"
// to `out` and gives 0. Any failed step, also a missing user manager or a socket that is not
// enabled afterwards, writes one line "Registering the agent failed: TEXT" to `err`, nothing to
// `out`, and gives 1.
//
// Registering anew cuts no MCP session: while the running agent serves any, or does not answer
// (it may serve some), this says so on `out` once, naming them, and waits until the sessions it
// named have ended (not for those begun meanwhile), asking the agent again every `poll`. It then
// writes and loads the units with the socket left listening, and asks the agent to quit, which it
// does once it has served what it accepted; clients that connect meanwhile wait in the socket for
// the agent of the new units. An agent that serves sessions begun since is asked to make way as
// soon as it serves none, and takes clients until then; this says so on `out` and returns. (An
// agent of a build that knows no such request is waited for until it serves none, and this says
// so.) With `force` it registers at once: it first unregisters (a failure of that step goes
// unnoticed), which stops the socket and the agent and ends the sessions.
int registerAgent(platform::AgentService &service, bool force = false, std::FILE *out = stdout,
                  std::FILE *err = stderr, std::chrono::milliseconds poll = std::chrono::seconds(1));

} // namespace quillbrook::app
