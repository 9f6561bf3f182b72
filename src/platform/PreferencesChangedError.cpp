/*
 * Builds the text shown to the user when a preferences write gave up because another program kept
 * changing the file.
 */
#include "platform/PreferencesChangedError.h"

namespace quillbrook::platform {

PreferencesChangedError::PreferencesChangedError(const std::filesystem::path &file)
    : std::runtime_error("Quillbrook's settings file " + file.string() +
                         " was changed by another program at the same time; it was left as that program wrote it. "
                         "Try again.")
{
}

} // namespace quillbrook::platform
