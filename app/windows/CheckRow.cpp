#include "windows/CheckRow.h"

#include "look/BusyButton.h"
#include "look/CommandLine.h"
#include "look/Look.h"
#include "look/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillbrook::app {

CheckRow::CheckRow(const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_iconHolder(new QWidget)
    , m_title(new QLabel(title))
    , m_detail(new QLabel)
    , m_command(new CommandLine)
    , m_actions(new QHBoxLayout)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_iconHolder->setFixedWidth(16);
    auto *iconLayout = new QVBoxLayout(m_iconHolder);
    iconLayout->setContentsMargins(0, 1, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    Look::style(m_title, Look::TextStyle::body, false);
    Look::style(m_detail, Look::TextStyle::callout, true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->hide();
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    m_command->hide();
    texts->addWidget(m_command);
    m_actions->setSpacing(6);
    layout->addWidget(m_iconHolder, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addLayout(m_actions);
    // On a two-line row the buttons stay with the title, on the first line.
    layout->setAlignment(m_actions, Qt::AlignTop);
    setCheck(State::waiting, std::nullopt);
}

QPushButton *CheckRow::smallButton(const QString &text)
{
    return smallBusyButton(text);
}

BusyButton *CheckRow::smallBusyButton(const QString &text)
{
    auto *button = new BusyButton(text);
    button->setFont(Look::font(Look::TextStyle::callout));
    Look::padSides(button);
    return button;
}

void CheckRow::setCheck(State state, const std::optional<QString> &detail, const QList<QPushButton *> &buttons)
{
    // The agent's poll shows its row again every few seconds, mostly as it is: nothing that shows
    // already may be replaced, least of all a button the user has reached with the keyboard.
    const bool newState = state != m_state || !m_icon;
    m_state = state;
    m_detailText = detail.value_or(QString());
    // The commands these texts tell the user to run; shown apart, with a copy button, so that no
    // line breaks inside them.
    qsizetype command = -1;
    for (const QString &program : {QStringLiteral(": secret-tool "), QStringLiteral(": systemctl ")})
        if (command < 0)
            command = m_detailText.indexOf(program);
    m_detail->setText(command < 0 ? m_detailText : m_detailText.left(command + 1));
    // Set again, even as it was, the command would be laid out anew.
    const QString commandText = command < 0 ? QString() : m_detailText.mid(command + 2);
    if (commandText != m_command->text())
        m_command->setCommand(commandText);
    m_detail->setVisible(detail.has_value());
    m_command->setVisible(command >= 0);
    setButtons(buttons);
    if (newState)
        updateIcon();
}

void CheckRow::setButtons(const QList<QPushButton *> &buttons)
{
    if (buttons == m_buttons)
        return;
    // A button's own click often changes what the row shows: one that goes is hidden, never
    // deleted under the click, and kept for the caller to pass again.
    for (QPushButton *old : m_buttons) {
        m_actions->removeWidget(old);
        if (!buttons.contains(old)) {
            old->hide();
            m_kept.append(old);
        }
    }
    m_buttons = buttons;
    for (QPushButton *button : buttons) {
        m_actions->addWidget(button);
        if (m_kept.removeAll(button) > 0)
            button->show();
        else
            showAtOnce(button);
    }
}

void CheckRow::showAtOnce(QWidget *part)
{
    // A widget added to a shown layout would show only in the event loop's next turn, after a
    // frame drawn without it: the text beside it as wide, and so as few lines, as if it were not
    // there. Shown now, the layouts settled next account for it. One hidden on purpose stays so.
    if (!(part->isHidden() && part->testAttribute(Qt::WA_WState_ExplicitShowHide)))
        part->show();
}

QString CheckRow::title() const
{
    return m_title->text();
}

QString CheckRow::detail() const
{
    return m_detailText;
}

bool CheckRow::hasDetail() const
{
    return !m_detail->isHidden();
}

QPushButton *CheckRow::button(const QString &text) const
{
    for (QPushButton *button : m_buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

void CheckRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
    QWidget::changeEvent(event);
}

void CheckRow::updateIcon()
{
    delete m_icon;
    const QPalette &colors = palette();
    switch (m_state) {
    case State::ok:
        m_icon = new SymbolView(Symbol::checkmarkCircle, Look::green(colors), 15);
        break;
    case State::waiting:
        m_icon = new SymbolView(Symbol::circle, Look::secondary(colors), 15);
        break;
    case State::pending:
        m_icon = new Spinner(13);
        break;
    case State::warning:
        m_icon = new SymbolView(Symbol::warningTriangle, Look::orange(colors), 15);
        break;
    case State::failed:
        m_icon = new SymbolView(Symbol::xmarkCircle, Look::red(colors), 15);
        break;
    }
    m_iconHolder->layout()->addWidget(m_icon);
    m_iconHolder->layout()->setAlignment(m_icon, Qt::AlignHCenter | Qt::AlignTop);
    showAtOnce(m_icon);
}

} // namespace quillbrook::app
