#pragma once

#include <QTextEdit>

#include <utility>
#include <vector>

class QFontMetrics;

namespace quillbrook::app {

// A text the user copies (a command, a configuration snippet, a prompt) as the screen shows it,
// selectable with the mouse like a label's, without a caret. Every copy of a selection (Ctrl+C, the context
// menu's Copy, the selection a middle click pastes, a drag) carries the selected part of the text
// as written: a line break that only the screen needs is the space it stands for, or nothing.
class CommandText : public QTextEdit {
    Q_OBJECT

public:
    // How the text goes into lines on screen.
    enum class Breaks {
        // One command: lines break only between its shell words (never inside a quoted path), a
        // JSON object argument also between its members; a word wider than the box scrolls.
        betweenWords,
        // The lines as written (configuration): never wrapped; a line wider than the box scrolls.
        asWritten,
        // Prose (a prompt): wrapped between words like any paragraph.
        prose,
    };

    // A part of the text, [first, last).
    using Range = std::pair<qsizetype, qsizetype>;

    explicit CommandText(QWidget *parent = nullptr);

    void setSnippet(const QString &text, Breaks breaks);
    QString snippet() const { return m_text; }
    // The lines as shown at the current width (a prose line may still wrap).
    QStringList lines() const;

    // The lines of `command` no wider than `width` where it can be helped: greedy, broken at the
    // spaces between its shell words, a word that holds a JSON object also after the commas
    // between its members; a word wider than a line stays whole on a line of its own.
    static std::vector<Range> breakBetweenWords(const QString &command, const QFontMetrics &metrics, int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The selected part of the text as written, as plain text only. Qt asks this for every copy of
    // the selection, the one a middle click pastes included.
    QMimeData *createMimeDataFromSelection() const override;
    QString selectedSnippet() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    std::vector<Range> linesFor(int width) const;
    static QString shown(const QString &text, const std::vector<Range> &lines);
    // Where a position of the shown text lies in the text as written.
    qsizetype sourcePosition(int position) const;
    void showLines();

    QString m_text;
    Breaks m_breaks = Breaks::prose;
    std::vector<Range> m_lines;
};

} // namespace quillbrook::app
