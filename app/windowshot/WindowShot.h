#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>

class QScreen;
class QWidget;

namespace quillbrook::app {

// Pictures of the app's windows for the README, made headless from launch arguments:
// -snapshot PATH, -snapshotWindow ready|blocked|settings and optionally -snapshotDark PATH.
namespace WindowShot {

enum class Picture { ready, blocked, settings };

// The picture the launch arguments ask for: none without "snapshot", or when "snapshotWindow"
// is missing or names no picture exactly (case counts).
std::optional<Picture> pictureFrom(const std::map<std::string, std::string> &arguments);
// The same for this process's launch arguments, worked out once.
std::optional<Picture> picture();
// The launch argument under `key`; empty when there is none.
QString argument(const char *key);

// The screen with the largest device pixel ratio, the first on ties; the primary screen when the
// list is empty.
QScreen *sharpestScreen();
// Moves `window` to the middle of the sharpest screen's available area, its size unchanged.
void centre(QWidget *window);
// Makes the app draw as the active, focused app: the window shows as a user would see it.
void appearActive(QWidget *window);
// Writes what `window` shows to `path` as PNG and prints the line that says so, or the line that
// says it was not written; whether it was written.
bool capture(QWidget *window, const QString &path);

} // namespace WindowShot

} // namespace quillbrook::app
