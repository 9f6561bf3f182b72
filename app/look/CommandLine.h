#pragma once

#include <QWidget>

class QFontMetrics;
class QLabel;

namespace quillbrook::app {

class CopyButton;

// A command the user is told to run, as the client section shows its snippets: monospace on the
// faint box fill, with a copy button. Lines break only between the command's words, never inside
// a word or an option (a label's word wrap breaks after hyphens, as in "secret-" "tool").
class CommandLine : public QWidget {
    Q_OBJECT

public:
    explicit CommandLine(QWidget *parent = nullptr);

    void setCommand(const QString &command);
    QString command() const { return m_command; }
    // The lines as shown at the current width.
    QStringList lines() const;

    // `command` in lines no wider than `width`, broken only at spaces, between its arguments. An
    // argument wider than a line is broken after its commas (between the members of a JSON
    // object), else it stays whole on a line of its own.
    static QStringList breakBetweenArguments(const QString &command, const QFontMetrics &metrics, int width);
    // The command again from those lines, or from a part of them (a selection).
    static QString joinLines(const QString &lines);
    CopyButton *copyButton() const { return m_copy; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList linesFor(int width) const;
    int textWidth(int width) const;
    void layOut();

    QString m_command;
    QLabel *m_text;
    CopyButton *m_copy;
};

} // namespace quillbrook::app
