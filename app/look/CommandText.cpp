#include "look/CommandText.h"

#include "look/Look.h"

#include <QFontDatabase>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillbrook::app {

namespace {

using Range = CommandText::Range;

// The command's words as the shell splits it: at spaces outside quotes, a backslash outside
// single quotes taking the character after it along.
std::vector<Range> shellWords(const QString &command)
{
    std::vector<Range> words;
    const qsizetype size = command.size();
    qsizetype at = 0;
    while (at < size) {
        while (at < size && command.at(at) == u' ')
            ++at;
        if (at == size)
            break;
        const qsizetype first = at;
        QChar quote;
        for (; at < size; ++at) {
            const QChar character = command.at(at);
            if (quote == u'\'') {
                if (character == u'\'')
                    quote = QChar();
                continue;
            }
            if (character == u'\\') {
                ++at;
                continue;
            }
            if (quote == u'"') {
                if (character == u'"')
                    quote = QChar();
                continue;
            }
            if (character == u' ')
                break;
            if (character == u'\'' || character == u'"')
                quote = character;
        }
        at = std::min(at, size);
        words.emplace_back(first, at);
    }
    return words;
}

// A word that holds a JSON object ('{…}') in pieces that each end after a comma between its
// members. Commas inside its strings (the server path's) are no place to break: there every quote
// of the path is escaped, so the strings are told apart by their unescaped quotes.
std::vector<Range> jsonMembers(const QString &command, Range word)
{
    if (!command.mid(word.first, 2).startsWith(QStringLiteral("'{")))
        return {word};
    std::vector<Range> pieces;
    qsizetype first = word.first;
    bool inString = false;
    int backslashes = 0;
    for (qsizetype at = word.first; at < word.second; ++at) {
        const QChar character = command.at(at);
        if (character == u'"' && backslashes % 2 == 0) {
            inString = !inString;
        } else if (character == u',' && !inString) {
            pieces.emplace_back(first, at + 1);
            first = at + 1;
        }
        backslashes = character == u'\\' ? backslashes + 1 : 0;
    }
    pieces.emplace_back(first, word.second);
    return pieces;
}

std::vector<Range> paragraphs(const QString &text)
{
    std::vector<Range> lines;
    qsizetype first = 0;
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', first)) {
        lines.emplace_back(first, at);
        first = at + 1;
    }
    lines.emplace_back(first, text.size());
    return lines;
}

} // namespace

CommandText::CommandText(QWidget *parent)
    : QTextEdit(parent)
{
    QFont monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospace.setPointSizeF(Look::font(Look::TextStyle::caption).pointSizeF());
    setFont(monospace);
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    // Like a selectable label: a click selects (Ctrl+A all of it, Ctrl+C copies), no caret blinks in a
    // text nobody edits, and Tab goes on from the click to the copy button.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    // As high as its lines; only a line wider than the box scrolls, sideways.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The box it sits in shows through.
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CommandText::setSnippet(const QString &text, Breaks breaks)
{
    // The section shows its content again on every activation: the user's selection stays.
    if (text == m_text && breaks == m_breaks && !m_lines.empty())
        return;
    m_text = text;
    m_breaks = breaks;
    setLineWrapMode(breaks == Breaks::prose ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_lines = linesFor(contentsRect().width());
    setPlainText(shown(m_text, m_lines));
    updateGeometry();
}

std::vector<Range> CommandText::breakBetweenWords(const QString &command, const QFontMetrics &metrics, int width)
{
    std::vector<Range> lines;
    std::optional<Range> line;
    const auto place = [&](Range piece) {
        if (line && metrics.horizontalAdvance(command.mid(line->first, piece.second - line->first)) > width) {
            lines.push_back(*line);
            line.reset();
        }
        line = line ? Range{line->first, piece.second} : piece;
    };
    for (const Range &word : shellWords(command)) {
        if (metrics.horizontalAdvance(command.mid(word.first, word.second - word.first)) <= width) {
            place(word);
            continue;
        }
        for (const Range &piece : jsonMembers(command, word))
            place(piece);
    }
    if (line)
        lines.push_back(*line);
    if (lines.empty())
        lines.emplace_back(0, 0);
    return lines;
}

std::vector<Range> CommandText::linesFor(int width) const
{
    if (m_breaks != Breaks::betweenWords)
        return paragraphs(m_text);
    // A pixel to spare: the document lays text out in fractions of one.
    return breakBetweenWords(m_text, QFontMetrics(font()), width - 1);
}

QString CommandText::shown(const QString &text, const std::vector<Range> &lines)
{
    QStringList parts;
    for (const auto &[first, last] : lines)
        parts.append(text.mid(first, last - first));
    return parts.join(u'\n');
}

QStringList CommandText::lines() const
{
    return shown(m_text, m_lines).split(u'\n');
}

qsizetype CommandText::sourcePosition(int position) const
{
    // Each break between two shown lines stands for what lies between them in the text.
    qsizetype offset = 0;
    for (const auto &[first, last] : m_lines) {
        if (position <= offset + (last - first))
            return first + (position - offset);
        offset += last - first + 1;
    }
    return m_text.size();
}

QString CommandText::selectedSnippet() const
{
    const QTextCursor cursor = textCursor();
    const qsizetype first = sourcePosition(cursor.selectionStart());
    const qsizetype last = sourcePosition(cursor.selectionEnd());
    return m_text.mid(first, last - first);
}

QMimeData *CommandText::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(selectedSnippet());
    return data;
}

int CommandText::heightForWidth(int width) const
{
    // Measured as the document will lay it out at that width.
    const bool prose = m_breaks == Breaks::prose;
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(prose ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(shown(m_text, linesFor(width)));
    document.setTextWidth(prose ? width : -1);
    int height = int(std::ceil(document.size().height()));
    if (!prose && document.idealWidth() > width)
        height += horizontalScrollBar()->sizeHint().height();
    return height;
}

QSize CommandText::sizeHint() const
{
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

QSize CommandText::minimumSizeHint() const
{
    return {40, heightForWidth(width())};
}

void CommandText::showLines()
{
    const std::vector<Range> lines = linesFor(contentsRect().width());
    if (lines == m_lines)
        return;
    m_lines = lines;
    setPlainText(shown(m_text, m_lines));
    // Another number of lines needs another height.
    updateGeometry();
}

void CommandText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    if (event->size().width() == event->oldSize().width())
        return;
    if (m_breaks == Breaks::betweenWords)
        showLines();
    else
        updateGeometry();
}

void CommandText::wheelEvent(QWheelEvent *event)
{
    // Nothing scrolls up or down here (and nothing zooms): the window around it does.
    if (event->angleDelta().x() != 0 && horizontalScrollBar()->isVisible()) {
        QTextEdit::wheelEvent(event);
        return;
    }
    event->ignore();
}

} // namespace quillbrook::app
