/*
 * Turns localization keys into shown text. Each key goes through Qt's translator under the
 * "Quillbrook" context. Then substitute() fills its "%@" and "%lld" placeholders left to right
 * from the arguments given. Counts, numbers and lists follow the current QLocale. Dates go through
 * ICU's medium-date, short-time format.
 */
#include "texts/LocalizedText.h"

#include "agent/LinuxTexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string_view>

namespace quillbrook::app {

namespace {

QString argumentText(const TextArgument &argument)
{
    if (const auto *text = std::get_if<QString>(&argument))
        return *text;
    return QString::number(std::get<long long>(argument));
}

// The English string table's forms for one, where the key itself reads as the plural.
const std::map<std::string_view, const char *> &singularForms()
{
    static const std::map<std::string_view, const char *> forms{
        {"%lld active sessions", "%lld active session"},
    };
    return forms;
}

QString substitute(const QString &text, std::initializer_list<TextArgument> arguments)
{
    QString result;
    result.reserve(text.size());
    auto next = arguments.begin();
    // Example: "%@ has %lld" with {"Mail", 3} gives "Mail has 3". Placeholders beyond the
    // arguments stay as written, and extra arguments go unused.
    for (qsizetype index = 0; index < text.size();) {
        const bool isText = text.mid(index, 2) == u"%@";
        // An argument's kind does not have to match its placeholder. A "%" followed by anything
        // else is copied as it is.
        const bool isInteger = !isText && text.mid(index, 4) == u"%lld";
        if ((isText || isInteger) && next != arguments.end()) {
            result += argumentText(*next++);
            index += isText ? 2 : 4;
        } else {
            result += text[index++];
        }
    }
    return result;
}

} // namespace

QString localizedCount(const char *key, long long count, std::initializer_list<TextArgument> more)
{
    const char *form = key;
    if (count == 1) {
        // A translation brings its own forms through Qt's plural lookup; English uses the table.
        if (const auto found = singularForms().find(key); found != singularForms().end())
            form = found->second;
    }
    QString text = QCoreApplication::translate("Quillbrook", form, nullptr, static_cast<int>(count));
    // The count fills the first placeholder and `more` fills the rest, so a key with several
    // placeholders must name the count first. Example: count 1 with "%lld active sessions" gives
    // "1 active session".
    text = substitute(text, {count});
    return more.size() == 0 ? text : substitute(text, more);
}

QString formattedDateTime(std::chrono::system_clock::time_point moment)
{
    const QLocale locale;
    // The ICU locale is built from Qt's locale name, so both agree on the language.
    const icu::Locale icuLocale(locale.name().toStdString().c_str());
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocale));
    // ICU can give no formatter for a locale. Qt's short format is used then.
    if (!format)
        return locale.toString(QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                    moment.time_since_epoch())
                                                                    .count()),
                               QLocale::ShortFormat);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(milliseconds), text);
    // UnicodeString holds UTF-16 as QString does, so its buffer is copied unit for unit.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString localized(const char *key, std::initializer_list<TextArgument> arguments)
{
    return substitute(QCoreApplication::translate("Quillbrook", key), arguments);
}

QString localized(const agent::LinuxText &text, std::initializer_list<TextArgument> arguments)
{
    // The table's texts are string literals, so the view ends at a terminating zero.
    return localized(text.onLinux.data(), arguments);
}

QString formattedCount(long long count)
{
    return QLocale().toString(count);
}

QString conjunctionList(const QStringList &names)
{
    return QLocale().createSeparatedList(names);
}

} // namespace quillbrook::app
