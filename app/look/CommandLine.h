#pragma once

#include "look/CommandText.h"

#include <QWidget>

namespace quillbrook::app {

class CopyButton;

// A text the user is told to copy (a command, a configuration snippet, a prompt) as the client
// section shows its snippets: monospace on the faint box fill, with a copy button at the top
// right. A command breaks only between its words; however the user copies, the copy is the text
// as written.
class CommandLine : public QWidget {
    Q_OBJECT

public:
    explicit CommandLine(QWidget *parent = nullptr);

    // A command, broken only between its words.
    void setCommand(const QString &command);
    void setText(const QString &text, CommandText::Breaks breaks);
    QString text() const { return m_text->snippet(); }
    // The lines as shown at the current width.
    QStringList lines() const { return m_text->lines(); }

    CommandText *textView() const { return m_text; }
    CopyButton *copyButton() const { return m_copy; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int textWidth(int width) const;
    void layOut();

    CommandText *m_text;
    CopyButton *m_copy;
};

} // namespace quillbrook::app
