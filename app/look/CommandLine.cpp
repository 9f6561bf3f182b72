/*
 * Lays out a CommandText and a CopyButton in a rounded box. The button is pinned to the top right
 * at its size hint, and the text gets the width left over. The height is the taller of the two
 * plus the margins. layOut places both children and runs again on resize, on a new text and on the
 * text's layout requests.
 */
#include "look/CommandLine.h"

#include "look/CopyButton.h"
#include "look/Look.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace quillbrook::app {

namespace {

constexpr int margin = 8;
constexpr int spacing = 6;

} // namespace

CommandLine::CommandLine(QWidget *parent)
    : QWidget(parent)
    , m_text(new CommandText(this))
    , m_copy(new CopyButton([this] { return m_text->snippet(); }, this))
{
    m_copy->setObjectName("copyButton");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CommandLine::setCommand(const QString &command)
{
    setText(command, CommandText::Breaks::betweenWords);
}

void CommandLine::setText(const QString &text, CommandText::Breaks breaks)
{
    m_text->setSnippet(text, breaks);
    layOut();
    updateGeometry();
}

int CommandLine::textWidth(int width) const
{
    // Example: width 400 with a 24-pixel button gives 400 − 16 − 6 − 24 = 354. The floor of 1
    // keeps a narrow box from asking the text's height for zero or a negative width.
    return std::max(1, width - 2 * margin - spacing - m_copy->sizeHint().width());
}

int CommandLine::heightForWidth(int width) const
{
    return std::max(m_text->heightForWidth(textWidth(width)), m_copy->sizeHint().height()) + 2 * margin;
}

QSize CommandLine::sizeHint() const
{
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

QSize CommandLine::minimumSizeHint() const
{
    // Leaves the text at least 40 pixels beside the button and margins.
    return {m_copy->sizeHint().width() + 2 * margin + spacing + 40, heightForWidth(width())};
}

void CommandLine::layOut()
{
    const QSize copy = m_copy->sizeHint();
    m_copy->setGeometry(width() - margin - copy.width(), margin, copy.width(), copy.height());
    const int text = textWidth(width());
    m_text->setGeometry(margin, margin, text, m_text->heightForWidth(text));
}

void CommandLine::resizeEvent(QResizeEvent *event)
{
    layOut();
    QWidget::resizeEvent(event);
}

bool CommandLine::event(QEvent *event)
{
    // The text asks for another height when its lines change: so does the box.
    if (event->type() == QEvent::LayoutRequest) {
        layOut();
        updateGeometry();
    }
    return QWidget::event(event);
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
