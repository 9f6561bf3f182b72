#pragma once

#include <QToolButton>

#include <functional>

namespace quillbrook::app {

// The copy symbol as a button: puts the text it is given on the clipboard as plain text (replacing
// every other kind of data there) and shows for a moment, with a check mark and its tooltip, that
// it copied.
class CopyButton : public QToolButton {
    Q_OBJECT

public:
    explicit CopyButton(std::function<QString()> text, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void showCopied(bool copied);

    std::function<QString()> m_text;
    bool m_copied = false;
};

} // namespace quillbrook::app
