#pragma once

#include "server/LinuxTexts.h"

#include <array>

// The app's texts that would tell the user something false on Linux (keychain, Finder, Full Disk
// Access, Login Items, this Mac), each beside the text it replaces, as for the agent's texts. The
// app shows `onLinux` (a localization key like every other text); the README lists both.
namespace quillbrook::app::AppLinuxTexts {

// ---- Setup model: checks and sharing ----

// ---- Setup model: background service ----

// ---- Setup window ----

// ---- Client section ----

// ---- Client catalogue ----

// ---- Desktop extension ----

// ---- Window shots ----

} // namespace quillbrook::app::AppLinuxTexts
