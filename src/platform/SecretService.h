#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook::platform {

using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

// Looks up one item of the Secret Service on the session bus whose string
// attributes include all of `attributes` (at most 31; the item's schema name
// is not matched) and returns its secret as raw bytes, unchecked.
//
// Never unlocks or prompts: a locked item gives nothing. Gives nothing as well
// when there is no session bus, no Secret Service, no such item, or when the
// look-up has not finished within `timeout`. Never throws. Safe to call from
// any thread, also concurrently: each call runs its own main context, so it
// depends on no main loop of the caller. It holds glib's shared session-bus
// connection only while it runs (so DBUS_SESSION_BUS_ADDRESS is read again
// once no call holds it) and turns off that connection's exit-on-close, so the
// bus going away never ends the process.
std::optional<std::string> lookupSecret(const SecretAttributes &attributes,
                                        std::chrono::milliseconds timeout) noexcept;

} // namespace quillbrook::platform
