#pragma once

#include <QDateTime>

#include <optional>

namespace quillbrook::app {

// The updater's own entries in the app's preferences. Only the app reads and writes them, so a
// failed write is reported to the caller as false and the check goes on.
namespace UpdatePreferences {

// A Bool entry; `absent` when there is none or it holds something else.
bool flag(const char *key, bool absent);
bool hasValue(const char *key);
bool setFlag(const char *key, bool value);

std::optional<QDateTime> lastCheck();
bool setLastCheck(const QDateTime &when);

} // namespace UpdatePreferences

} // namespace quillbrook::app
