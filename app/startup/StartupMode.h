#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook::app {

// The four roles of the program, chosen once from its raw arguments before any Qt object
// exists: the first that matches wins.
enum class StartupMode {
    agent,         // "--agent" anywhere
    registerAgent, // "--register-agent" anywhere (and no "--agent")
    windowShot,    // the window-shot launch arguments name a picture
    setupApp,      // everything else; unknown arguments are ignored
};

// `arguments`: the whole argument vector, program path included; `argumentDomain`: the same
// arguments read as "-key value" pairs (platform::Preferences::arguments()). Flags are whole
// arguments; the window-shot arguments are looked at only when neither flag is there.
StartupMode startupMode(const std::vector<std::string> &arguments,
                        const std::map<std::string, std::string> &argumentDomain);

// The picture the window-shot arguments name ("-snapshot PATH" with "-snapshotWindow" ready,
// blocked or settings); nothing when the mode is off.
std::optional<std::string> windowShotPicture(const std::map<std::string, std::string> &argumentDomain);

} // namespace quillbrook::app
