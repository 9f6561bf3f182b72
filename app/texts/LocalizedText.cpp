#include "texts/LocalizedText.h"

#include <QCoreApplication>
#include <QLocale>

namespace quillbrook::app {

namespace {

QString argumentText(const TextArgument &argument)
{
    if (const auto *text = std::get_if<QString>(&argument))
        return *text;
    return QString::number(std::get<long long>(argument));
}

} // namespace

QString localized(const char *key, std::initializer_list<TextArgument> arguments)
{
    const QString text = QCoreApplication::translate("Quillbrook", key);
    QString result;
    result.reserve(text.size());
    auto next = arguments.begin();
    for (qsizetype index = 0; index < text.size();) {
        const bool isText = text.mid(index, 2) == u"%@";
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

QString formattedCount(long long count)
{
    return QLocale().toString(count);
}

QString conjunctionList(const QStringList &names)
{
    return QLocale().createSeparatedList(names);
}

} // namespace quillbrook::app
