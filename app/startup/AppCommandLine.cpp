/*
 * Describes quillbrook's command line and decides, before Qt starts, which platforms Qt will try
 * and whether any of them has a display. recognize tells platform::CommandLine how many arguments
 * each accepted option takes. requestedPlatform feeds qtPlatformOrder, which splits the platform
 * list with platformNames. hasDisplay checks the display variables first and then walks that
 * order.
 */
#include "startup/AppCommandLine.h"

#include "agent/AgentConfiguration.h"
#include "startup/WaylandProbe.h"

#include <algorithm>
#include <array>

namespace quillbrook::app {

const std::string_view appUsage =
    R"(Usage: quillbrook
       quillbrook --agent
       quillbrook --register-agent [--force]
       quillbrook -snapshot PATH -snapshotWindow ready|blocked|settings [-snapshotDark PATH]
       quillbrook --help | --version

Quillbrook's setup app: checks access to MoneyMoney's data, chooses the accounts that agents see
and sets up MCP client apps. Without options it opens the setup window, which needs a graphical
session. The same program is the background agent that serves quillbrook-mcp's sessions.

Options:
  --agent                Run as the background agent (systemd starts it so).
  --register-agent       Register the background agent as a systemd user service for this copy.
  --force                With --register-agent: register without waiting for running sessions.
  -snapshot PATH         Write a picture of a window with sample data to PATH and exit.
  -snapshotWindow NAME   The window to picture: ready, blocked or settings.
  -snapshotDark PATH     Also write the picture in the dark look to PATH.
  --help                 Print this text and exit.
  --version              Print the version and build and exit.

Qt's own options, such as -platform offscreen, are taken as well.
)";

const std::string_view noDisplayLine =
    "quillbrook: needs a graphical session, and neither DISPLAY nor WAYLAND_DISPLAY is set\n";

namespace {

// Qt's options that take a value, and those that do not (QGuiApplication, QApplication, xcb).
constexpr std::array<std::string_view, 12> qtValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
};
constexpr std::array<std::string_view, 5> qtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

bool contains(const auto &names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Gives how many arguments, starting at `index`, form one accepted option: 0 for none, 1 for a
// flag or a "name=value" argument, 2 for a name and the value after it. For example, "--platform
// wayland" gives 2 and "-style=fusion" gives 1. "--snapshot x" gives 0, because with two hyphens
// only Qt's value options are taken.
std::size_t recognize(const std::vector<std::string> &arguments, std::size_t index)
{
    const std::string &argument = arguments[index];
    if (argument == "--agent" || argument == "--register-agent" || argument == "--force")
        return 1;
    // A lone "-" or any argument without a leading hyphen is no option.
    if (argument.size() < 2 || argument[0] != '-')
        return 0;
    const bool doubleHyphen = argument[1] == '-';
    const std::string_view name = std::string_view(argument).substr(doubleHyphen ? 2 : 1);
    // Covers "--" alone, which names nothing.
    if (name.empty())
        return 0;
    if (contains(qtFlags, name))
        return 1;
    // "-style=fusion", "-qmljsdebugger=port:1234": Qt takes these as one argument.
    if (const auto equals = name.find('='); equals != std::string_view::npos)
        return contains(qtValueOptions, name.substr(0, equals)) || name.starts_with("qmljsdebugger=") ? 1 : 0;
    // An option that is the last argument has no value to take, so it is refused rather than read
    // past the end.
    const bool hasValue = index + 1 < arguments.size();
    if (doubleHyphen)
        return contains(qtValueOptions, name) && hasValue ? 2 : 0;
    // One hyphen: a Qt option or a key of the argument domain, each with its value.
    return hasValue ? 2 : 0;
}

} // namespace

std::optional<std::string> requestedPlatform(const std::vector<std::string> &arguments,
                                             const EnvironmentReader &environment)
{
    std::optional<std::string> platform;
    // Starting at 1 skips the program name, and stopping one short of the end means a value always
    // follows. A later option overwrites an earlier one, so the last one wins.
    for (std::size_t index = 1; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == "-platform" || arguments[index] == "--platform")
            platform = arguments[index + 1];
    }
    if (!platform) {
        // Qt takes an empty QT_QPA_PLATFORM for none.
        if (auto variable = environment("QT_QPA_PLATFORM"); variable && !variable->empty())
            platform = std::move(variable);
    }
    return platform;
}

std::vector<std::string> qtPlatformOrder(const std::vector<std::string> &arguments,
                                         const EnvironmentReader &environment)
{
    if (const auto platform = requestedPlatform(arguments, environment))
        return platformNames(*platform);
    // An empty WAYLAND_DISPLAY still counts here, since the reader gives a value for a set but
    // empty variable.
    if (environment("WAYLAND_DISPLAY") || environment("XDG_SESSION_TYPE") == "wayland")
        return {"wayland", "xcb"};
    return {"xcb"};
}

// Hands recognize to platform::CommandLine as the test for accepted arguments, along with the
// three snapshot options and the kind of value each takes.
platform::CommandLine appCommandLine()
{
    return platform::CommandLine("quillbrook", std::string(appUsage), agent::versionLine(), recognize,
                                 {{"-snapshot", "a path"},
                                  {"-snapshotWindow", "a window name: ready, blocked or settings"},
                                  {"-snapshotDark", "a path"}});
}

bool hasDisplay(const std::vector<std::string> &arguments, const EnvironmentReader &environment)
{
    // A display that is named but leads nowhere gets the line that names it, once Qt has tried.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        // Empty values count as unset, so an empty DISPLAY falls through to the platform order.
        if (const auto value = environment(variable); value && !value->empty())
            return true;
    }
    for (const std::string &name : qtPlatformOrder(arguments, environment)) {
        // A name starting with "wayland" needs a display found without WAYLAND_DISPLAY. "xcb"
        // needs DISPLAY, which was already found missing above. Any other name, such as offscreen,
        // needs no display.
        if (name.starts_with("wayland") ? waylandDisplayPresent(environment) : name != "xcb")
            return true;
    }
    return false;
}

std::vector<std::string> platformNames(std::string_view list)
{
    std::vector<std::string> names;
    while (!list.empty()) {
        // `end` is the next semicolon or the end of the list, and the name stops at the first
        // colon before it, which drops its options. "offscreen:fontengine=freetype;xcb" gives
        // "offscreen", then "xcb". Empty entries, as in "a;;b", are skipped.
        const auto end = std::min(list.find(';'), list.size());
        const std::string_view name = list.substr(0, std::min(list.find(':'), end));
        if (!name.empty())
            names.emplace_back(name);
        // Drops the entry and its semicolon; the min keeps the last entry, which has no semicolon,
        // from running past the end.
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return names;
}

} // namespace quillbrook::app
