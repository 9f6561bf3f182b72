/*
 * Maps each setup method to its localized title in the method picker, one switch case per method.
 */
#include "clients/SetupMethod.h"

#include "texts/LocalizedText.h"

namespace quillbrook::app {

QString title(SetupMethod method)
{
    switch (method) {
    case SetupMethod::oneClick:
        return localized("One Click");
    case SetupMethod::app:
        return localized("In the App");
    case SetupMethod::terminal:
        return localized("Terminal");
    case SetupMethod::configurationFile:
        return localized("Configuration File");
    case SetupMethod::prompt:
        return localized("Setup Prompt");
    }
    // Reached only for a value outside the enum's cases, which gets an empty title.
    return {};
}

} // namespace quillbrook::app
