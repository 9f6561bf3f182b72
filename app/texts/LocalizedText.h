#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <initializer_list>
#include <variant>

namespace quillbrook::agent {
struct LinuxText;
}

namespace quillbrook::app {

// What replaces one placeholder of a text: "%@" takes a text, "%lld" an integer
// (written in plain decimal, as the key's format says).
using TextArgument = std::variant<QString, long long>;

// The app's texts are keys whose English text is the key itself. The key is
// looked up for the current language, then each "%@" and "%lld" is replaced by
// the next argument, in order; a placeholder without an argument stays.
QString localized(const char *key, std::initializer_list<TextArgument> arguments = {});

// A text that Linux replaces: its Linux key, looked up like every other.
QString localized(const agent::LinuxText &text, std::initializer_list<TextArgument> arguments = {});

// Like localized(), for a key that starts with the count "%lld": a text with another form for
// one ("1 active session") uses that form; other counts, and texts without one, use the key.
QString localizedCount(const char *key, long long count, std::initializer_list<TextArgument> more = {});

// A moment as date and time in the current locale, the date abbreviated and the time short
// ("Nov 2, 2026, 9:41 AM" in en_US, "02.11.2026, 09:41" in de_DE), in the local time zone.
QString formattedDateTime(std::chrono::system_clock::time_point moment);

// A count as people read it in the current locale ("4,311" in en_US, "4.311" in de_DE).
QString formattedCount(long long count);

// Names joined as the current locale lists them ("A, B, and C" in en_US, "A, B und C" in de).
QString conjunctionList(const QStringList &names);

} // namespace quillbrook::app
