#pragma once

#include "startup/AppCommandLine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook::app {

// Runs `create`, which constructs the QApplication, with Qt's messages and standard error held
// back. When none of the platforms Qt tries can start (no X server answers at DISPLAY, Qt's Wayland
// plugin is missing, no compositor answers at WAYLAND_DISPLAY or the Wayland client library finds
// no XDG_RUNTIME_DIR), Qt would print several lines, advise reinstalling and abort, and the
// libraries below it add their own lines; instead noPlatformLine() alone goes to standard error
// and the process exits with status 1. When a platform starts, what Qt and the libraries said
// meanwhile is passed on, in its order, as it would have been written; so it is at once when Qt's
// Wayland plugin says its connection broke, as it then ends the process itself.
// A Wayland display that Qt would connect to first (the connection WAYLAND_SOCKET hands over, else
// the socket) is asked beforehand whether a compositor answers there: one that is none (the D-Bus
// socket, one that closes, stays silent or answers other bytes) gets noCompositorLine() and exit
// status 1 within a few seconds, where Qt would print its own lines, end without a word or wait for
// ever.
void createApplicationOrExit(const std::function<void()> &create, const std::vector<std::string> &arguments,
                             const EnvironmentReader &environment);

// The one line written when Qt could start no platform: the display variables that were set, and
// where a Wayland display is there (WAYLAND_DISPLAY set, or waylandDisplayPresent()) without Qt's
// Wayland plugin, the package that brings it.
std::string noPlatformLine(const EnvironmentReader &environment, bool waylandPluginInstalled);

// The one line written when the Wayland display's socket at `socket`, or without one the
// connection handed over in WAYLAND_SOCKET, is no compositor.
std::string noCompositorLine(const EnvironmentReader &environment, const std::optional<std::string> &socket);

// Whether Qt's Wayland platform plugin is where Qt looks for platform plugins.
bool waylandPluginInstalled(const EnvironmentReader &environment);

} // namespace quillbrook::app
