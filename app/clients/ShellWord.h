#pragma once

#include <QString>

namespace quillbrook::app {

// `text` in POSIX shell single quotes: nothing inside is special but the quote itself.
QString singleQuoted(const QString &text);

// `text` as one shell word: in double quotes, as commands are usually shown, unless it holds a
// character the shell would still interpret there (or that breaks the line); then in single quotes.
QString shellWord(const QString &text);

} // namespace quillbrook::app
