/*
 * Quotes a text as one shell word: double quotes when nothing inside would still be interpreted,
 * else single quotes.
 */
#include "clients/ShellWord.h"

namespace quillbrook::app {

QString singleQuoted(const QString &text)
{
    QString escaped = text;
    // Each quote ends the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    escaped.replace("'", "'\\''");
    return "'" + escaped + "'";
}

QString shellWord(const QString &text)
{
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'"' || unit == u'\\' || unit == u'$' || unit == u'`' || unit == u'!' || unit < 0x20 ||
            unit == 0x7F)
            return singleQuoted(text);
    }
    return "\"" + text + "\"";
}

} // namespace quillbrook::app
