#include "look/CommandLine.h"

#include "look/CopyButton.h"
#include "look/Look.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace quillbrook::app {

namespace {

constexpr int margin = 6;
constexpr int spacing = 4;

} // namespace

CommandLine::CommandLine(QWidget *parent)
    : QWidget(parent)
    , m_text(new QLabel(this))
    , m_copy(new CopyButton([this] { return m_command; }, this))
{
    QFont monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospace.setPointSizeF(Look::font(Look::TextStyle::caption).pointSizeF());
    m_text->setFont(monospace);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(false);
    m_copy->setObjectName("commandCopyButton");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CommandLine::setCommand(const QString &command)
{
    m_command = command;
    layOut();
    updateGeometry();
}

int CommandLine::textWidth(int width) const
{
    return std::max(1, width - 2 * margin - spacing - m_copy->sizeHint().width());
}

QStringList CommandLine::breakBetweenArguments(const QString &command, const QFontMetrics &metrics, int width)
{
    // Greedy: as many arguments on a line as fit.
    QStringList lines;
    QString line;
    const auto place = [&](const QString &piece, const QString &separator) {
        const QString longer = line.isEmpty() ? piece : line + separator + piece;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines.append(separator == u" " ? line : line + separator);
            line = piece;
        } else {
            line = longer;
        }
    };
    for (const QString &argument : command.split(u' ', Qt::SkipEmptyParts)) {
        if (metrics.horizontalAdvance(argument) <= width || !argument.contains(u',')) {
            place(argument, QStringLiteral(" "));
            continue;
        }
        const QStringList members = argument.split(u',');
        for (qsizetype index = 0; index < members.size(); ++index)
            place(members.at(index), index == 0 ? QStringLiteral(" ") : QStringLiteral(","));
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

QString CommandLine::joinLines(const QString &lines)
{
    // A break after a comma was inserted there; every other break stands for a space.
    QString command;
    for (const QChar character : lines) {
        if (character == u'\n' || character == QChar::ParagraphSeparator || character == QChar::LineSeparator)
            command += command.endsWith(u',') ? QString() : QStringLiteral(" ");
        else
            command += character;
    }
    return command;
}

QStringList CommandLine::linesFor(int width) const
{
    return breakBetweenArguments(m_command, QFontMetrics(m_text->font()), width);
}

QStringList CommandLine::lines() const
{
    return linesFor(textWidth(width()));
}

int CommandLine::heightForWidth(int width) const
{
    // Measured as the label measures plain text, so that no line is cut off.
    QStringList lines = linesFor(textWidth(width));
    if (lines.isEmpty())
        lines.append(QStringLiteral(" "));
    const int text = QFontMetrics(m_text->font())
                         .boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, lines.join(u'\n'))
                         .height();
    return std::max(text, m_copy->sizeHint().height()) + 2 * margin;
}

QSize CommandLine::sizeHint() const
{
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

QSize CommandLine::minimumSizeHint() const
{
    return {m_copy->sizeHint().width() + 2 * margin + spacing + 40, heightForWidth(width())};
}

void CommandLine::layOut()
{
    const QSize copy = m_copy->sizeHint();
    m_copy->setGeometry(width() - margin - copy.width(), margin, copy.width(), copy.height());
    m_text->setText(lines().join(u'\n'));
    m_text->setGeometry(margin, margin, textWidth(width()), height() - 2 * margin);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CommandLine::resizeEvent(QResizeEvent *event)
{
    const int before = m_text->text().count(u'\n');
    layOut();
    // A width that takes another number of lines needs another height.
    if (m_text->text().count(u'\n') != before)
        updateGeometry();
    QWidget::resizeEvent(event);
}

void CommandLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Look::boxFill(palette()));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

} // namespace quillbrook::app
