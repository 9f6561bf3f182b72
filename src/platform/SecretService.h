#pragma once

#include "platform/RuntimeFolder.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbrook::platform {

using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

// The D-Bus address of the user's session bus: $DBUS_SESSION_BUS_ADDRESS as it
// is when set and not empty; else "unix:path=<runtime folder>/bus" when that
// is a socket owned by this user, where desktop sessions put their bus (see
// runtimeFolder(); `runUser` is only moved by tests); else nothing.
std::optional<std::string> sessionBusAddress(std::string_view runUser = runUserRoot);

// Makes the session bus that sessionBusAddress() finds this process's own:
// when DBUS_SESSION_BUS_ADDRESS is unset or empty and the runtime folder holds
// the user's bus, sets the variable to its address, so that look-ups (and
// child processes) reach it even when this process was started with a reduced
// environment, as MCP client apps start their servers. A set address is kept
// as it is; nothing else of the environment changes.
//
// Call it once at start-up, before any thread exists: setenv is not safe while
// another thread may read the environment. (libsecret only speaks over glib's
// shared session-bus connection, which glib finds through this variable alone,
// so the address cannot be handed to it per look-up.)
void adoptSessionBus(std::string_view runUser = runUserRoot);

// What one look-up found.
struct SecretLookup {
    std::optional<std::string> secret; // the item's secret as raw bytes, unchecked
    // False when no session bus could be reached at all (none named, or no
    // connection to it within the time-out): then the keyring was never asked.
    bool busReached = false;
    // The item is there, but in a locked collection, so its secret was not
    // given (the Secret Service lists locked items without unlocking them).
    bool locked = false;
};

// Looks up one item of the Secret Service on the session bus whose string
// attributes include all of `attributes` (at most 31; the item's schema name
// is not matched).
//
// Only the bus that DBUS_SESSION_BUS_ADDRESS names is asked (see
// adoptSessionBus()). Never unlocks or prompts: a locked item gives no secret,
// only `locked`.
// Gives none as well when there is no session bus, no Secret Service, no such item, or when the
// look-up has not finished within `timeout` or `stop` was requested first. Never throws. Safe to call from
// any thread, also concurrently: each call runs its own main context, so it
// depends on no main loop of the caller. It holds glib's shared session-bus
// connection only while it runs (so DBUS_SESSION_BUS_ADDRESS is read again
// once no call holds it) and turns off that connection's exit-on-close, so the
// bus going away never ends the process.
SecretLookup lookupSecret(const SecretAttributes &attributes, std::chrono::milliseconds timeout,
                          std::stop_token stop = {}) noexcept;

} // namespace quillbrook::platform
