#pragma once

#include "startup/AppCommandLine.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook::app {

// What answers at a Wayland display's socket.
enum class WaylandAnswer {
    // A compositor: it answered a client's first round trip.
    compositor,
    // No socket to connect to: Qt's Wayland plugin fails as quickly and Qt goes on to its next
    // platform.
    nothing,
    // Something that accepts but is no compositor: it closed, answered what a compositor does not
    // (a D-Bus socket's "REJECTED", other bytes), or stayed silent until the time was up. Qt would
    // print its own lines and end, or wait for ever.
    notCompositor,
};

// Makes one round trip on an open connection: wl_display.sync (the few bytes of the wire
// protocol, in the host's byte order), then waits up to `timeout` for the callback's done and the
// display's release of the callback's id; any other message means no compositor. It reads no byte
// beyond that answer and leaves no object behind, so the client library can take the connection
// over afterwards as it would a new one. The descriptor's flags are left as they are.
WaylandAnswer askWaylandConnection(int connection, std::chrono::milliseconds timeout);

// Connects to the socket at `path` and asks it as askWaylandConnection() does, `timeout` for both.
WaylandAnswer askWaylandDisplay(const std::string &path, std::chrono::milliseconds timeout);

// The socket Qt's Wayland plugin connects to, found as the Wayland client library finds it:
// WAYLAND_DISPLAY (else "wayland-0"), as it is when it is a path from the root, else in
// XDG_RUNTIME_DIR. Nothing where WAYLAND_SOCKET is set (the library takes the connection it hands
// over, or none), where WAYLAND_DISPLAY is set but empty (the library then names the folder
// itself), or where a name has no runtime folder from the root to be in (the library fails then
// on its own).
std::optional<std::string> waylandSocketPath(const EnvironmentReader &environment);

// The connection WAYLAND_SOCKET hands over to the Wayland client library: the number of an open
// socket descriptor of this process, read as the library reads it. Nothing where the variable is
// unset or names no open socket.
std::optional<int> handedOverConnection(const EnvironmentReader &environment);

// Whether the Wayland client library finds a display for Qt's Wayland plugin: the connection
// WAYLAND_SOCKET hands over (handedOverConnection), else a socket at waylandSocketPath().
bool waylandDisplayPresent(const EnvironmentReader &environment);

// Whether Qt, started with these arguments and environment, connects to a Wayland display before
// any other platform could start: Wayland comes first in the platforms it tries (qtPlatformOrder),
// or follows only X without a DISPLAY; and its plugin is there.
bool qtConnectsToWayland(const std::vector<std::string> &arguments, const EnvironmentReader &environment,
                         bool waylandPluginInstalled);

} // namespace quillbrook::app
