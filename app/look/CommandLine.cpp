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

QStringList CommandLine::linesFor(int width) const
{
    // Greedy, at spaces only: a word longer than the line stays whole on a line of its own.
    const QFontMetrics metrics(m_text->font());
    QStringList lines;
    QString line;
    for (const QString &word : m_command.split(u' ', Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + u' ' + word;
        if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
            lines.append(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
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
