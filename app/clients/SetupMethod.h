#pragma once

#include <QString>

#include <array>

namespace quillbrook::app {

// A way of connecting a client app to quillbrook-mcp. The order of the cases is the order in
// which the client section offers them.
enum class SetupMethod {
    oneClick,
    app,
    terminal,
    configurationFile,
    prompt,
};

inline constexpr std::array allSetupMethods{SetupMethod::oneClick, SetupMethod::app, SetupMethod::terminal,
                                            SetupMethod::configurationFile, SetupMethod::prompt};

// The method's name in the method picker, localized.
QString title(SetupMethod method);

} // namespace quillbrook::app
