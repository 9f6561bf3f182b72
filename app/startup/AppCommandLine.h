#pragma once

#include "platform/CommandLine.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::app {

// What "quillbrook --help" prints; the manual page quillbrook(1) says the same (a test compares
// them).
extern const std::string_view appUsage;

// quillbrook's command line: its own flags, the window-shot launch arguments and any other
// "-key value" pair of the argument domain (platform::Preferences), and Qt's own options, with
// one hyphen or two as Qt takes them.
platform::CommandLine appCommandLine();

// Reads an environment variable; nothing when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char *name)>;

// The platforms asked for: the last "-platform NAME" (or "--platform NAME"), else QT_QPA_PLATFORM
// unless it is empty; nothing when neither is given (Qt then picks its own).
std::optional<std::string> requestedPlatform(const std::vector<std::string> &arguments,
                                             const EnvironmentReader &environment);

// The platforms of a list as Qt reads it, in order: "wayland;xcb" names fallbacks,
// "offscreen:fontengine=freetype" adds options to a name.
std::vector<std::string> platformNames(std::string_view list);

// The platforms Qt tries, in order, until one starts: those asked for, else Qt 6's own choice,
// Wayland then X where WAYLAND_DISPLAY is set (even when empty) or XDG_SESSION_TYPE is "wayland",
// else X alone.
std::vector<std::string> qtPlatformOrder(const std::vector<std::string> &arguments,
                                         const EnvironmentReader &environment);

// Whether Qt has somewhere to show windows: DISPLAY or WAYLAND_DISPLAY set, a Wayland display that
// Qt's Wayland plugin would connect to without WAYLAND_DISPLAY (the connection WAYLAND_SOCKET hands
// over, the default socket "wayland-0") where Qt tries Wayland, or a platform asked for that needs
// neither, such as offscreen. Without one, Qt would abort the process.
bool hasDisplay(const std::vector<std::string> &arguments, const EnvironmentReader &environment);

// The one line quillbrook writes on standard error when it needs a display and has none.
extern const std::string_view noDisplayLine;

} // namespace quillbrook::app
