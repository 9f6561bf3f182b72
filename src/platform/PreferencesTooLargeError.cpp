/*
 * Builds the message for the error raised when a preferences write would push the file past the
 * size any reader accepts.
 */
#include "platform/PreferencesTooLargeError.h"

#include "platform/Preferences.h"

#include <string>

namespace quillbrook::platform {

// The limit is shown in whole mebibytes, rounded down by integer division: a limit of 1,572,864
// bytes would read as 1 MiB.
PreferencesTooLargeError::PreferencesTooLargeError(const std::filesystem::path &file)
    : std::runtime_error("Quillbrook's settings file " + file.string() +
                         " was left as it was: with this change it would be larger than " +
                         std::to_string(Preferences::maxFileSize / 1024 / 1024) +
                         " MiB, more than Quillbrook reads. Remove what else it holds, and try again.")
{
}

} // namespace quillbrook::platform
