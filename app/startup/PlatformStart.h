#pragma once

#include "startup/AppCommandLine.h"

#include <functional>
#include <string>

namespace quillbrook::app {

// Runs `create`, which constructs the QApplication, with Qt's messages held back. When none of the
// platforms Qt tries can start (no X server answers at DISPLAY, Qt's Wayland plugin is missing, no
// compositor answers at WAYLAND_DISPLAY), Qt would print several lines, advise reinstalling and
// abort; instead noPlatformLine() goes to standard error and the process exits with status 1.
// When a platform starts, the held messages are passed on as Qt would have written them.
void createApplicationOrExit(const std::function<void()> &create, const EnvironmentReader &environment);

// The one line written when Qt could start no platform: the display variables that were set, and
// where WAYLAND_DISPLAY is set without Qt's Wayland plugin, the package that brings it.
std::string noPlatformLine(const EnvironmentReader &environment, bool waylandPluginInstalled);

// Whether Qt's Wayland platform plugin is where Qt looks for platform plugins.
bool waylandPluginInstalled(const EnvironmentReader &environment);

} // namespace quillbrook::app
