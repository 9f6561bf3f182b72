#pragma once

#include <QString>

#include <optional>

namespace quillbrook::app {

// Opens a verified update package with the handler of Debian packages (the system's software
// installer); without one, shows it in the file manager so the user can install it. The text to
// show when the installer could not be started.
std::optional<QString> openUpdatePackage(const QString &path);

} // namespace quillbrook::app
