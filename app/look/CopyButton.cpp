/*
 * Makes a tool button that puts the text its function returns on the clipboard when clicked. It
 * then shows a check mark and the tooltip "Copied" for 1.5 seconds.
 */
#include "look/CopyButton.h"

#include "look/Symbols.h"
#include "texts/LocalizedText.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

namespace quillbrook::app {

namespace {

constexpr int copiedMilliseconds = 1500;

} // namespace

CopyButton::CopyButton(std::function<QString()> text, QWidget *parent)
    : QToolButton(parent)
    , m_text(std::move(text))
{
    setAutoRaise(true);
    setIconSize(QSize(14, 14));
    showCopied(false);
    connect(this, &QToolButton::clicked, this, [this] {
        // The function is called at each click, so the copy holds the text as it is then.
        QGuiApplication::clipboard()->setText(m_text());
        showCopied(true);
        // Each click starts its own timer, so the first one to fire shows Copy again.
        QTimer::singleShot(copiedMilliseconds, this, [this] { showCopied(false); });
    });
}

void CopyButton::showCopied(bool copied)
{
    m_copied = copied;
    setIcon(Symbols::icon(copied ? Symbol::checkmarkCircle : Symbol::copy, palette(), QPalette::PlaceholderText, 14));
    setToolTip(copied ? localized("Copied") : localized("Copy"));
}

void CopyButton::changeEvent(QEvent *event)
{
    // The icon is drawn in palette colours, so it is redrawn in its current state.
    if (event->type() == QEvent::PaletteChange)
        showCopied(m_copied);
    QToolButton::changeEvent(event);
}

} // namespace quillbrook::app
