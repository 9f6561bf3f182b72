#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quillbrook::app {

// The updater's own entries in the app's preferences. Only the app reads and writes them, so a
// failed write is reported to the caller (the choices the user made: why it failed) and the
// check goes on.
namespace UpdatePreferences {

// A Bool entry; `absent` when there is none or it holds something else.
bool flag(const char *key, bool absent);
bool hasValue(const char *key);
// Why the value could not be stored, if it could not.
std::optional<QString> setFlag(const char *key, bool value);

std::optional<QDateTime> lastCheck();
bool setLastCheck(const QDateTime &when);

} // namespace UpdatePreferences

} // namespace quillbrook::app
