/*
 * Picks the program's role from its raw arguments. The "--agent" flag is checked first, then
 * "--register-agent", and only after both is the window-shot pair read from the key-value view of
 * the same arguments.
 */
#include "startup/StartupMode.h"

#include <algorithm>

namespace quillbrook::app {

namespace {

bool hasFlag(const std::vector<std::string> &arguments, const std::string &flag)
{
    // Skips arguments[0], the program path, so a path that equals a flag does not count. An empty
    // vector gives false.
    return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), flag) != arguments.end();
}

} // namespace

std::optional<std::string> windowShotPicture(const std::map<std::string, std::string> &argumentDomain)
{
    if (!argumentDomain.contains("snapshot"))
        return std::nullopt;
    const auto picture = argumentDomain.find("snapshotWindow");
    if (picture == argumentDomain.end())
        return std::nullopt;
    // Any other window name turns the mode off, so that start falls through to setupApp.
    if (picture->second == "ready" || picture->second == "blocked" || picture->second == "settings")
        return picture->second;
    return std::nullopt;
}

StartupMode startupMode(const std::vector<std::string> &arguments,
                        const std::map<std::string, std::string> &argumentDomain)
{
    if (hasFlag(arguments, "--agent"))
        return StartupMode::agent;
    if (hasFlag(arguments, "--register-agent"))
        return StartupMode::registerAgent;
    if (windowShotPicture(argumentDomain))
        return StartupMode::windowShot;
    return StartupMode::setupApp;
}

} // namespace quillbrook::app
