#pragma once

#include "look/BusyButton.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace quillbrook::app {

// One check of the setup window: a status icon, a title, an optional line of detail and buttons
// at the right edge. A command the detail ends with (secret-tool or systemctl, after ": ") is shown
// apart, as a CommandLine.
class CommandLine;

class CheckRow : public QWidget {
    Q_OBJECT

public:
    enum class State { ok, waiting, pending, warning, failed };

    explicit CheckRow(const QString &title, QWidget *parent = nullptr);

    // Shows a state, its detail and its buttons (none: no action). The row takes the buttons as its
    // children and changes in place: what shows already stays as it is, a button passed again keeps
    // its place and the focus, and one no longer passed is hidden and kept for a later call.
    void setCheck(State state, const std::optional<QString> &detail, const QList<QPushButton *> &buttons = {});

    State state() const { return m_state; }
    QString title() const;
    // Empty while there is no detail line; with the command it ends with, if any.
    QString detail() const;
    // Shows the command of the detail; hidden when it has none.
    CommandLine *commandLine() const { return m_command; }
    bool hasDetail() const;
    QList<QPushButton *> buttons() const { return m_buttons; }
    QPushButton *button(const QString &text) const;
    // The status icon: a SymbolView, or the Spinner while pending.
    QWidget *icon() const { return m_icon; }

    // A button of the rows' small size.
    static QPushButton *smallButton(const QString &text);
    // The same for an action that takes a while and shows so.
    static BusyButton *smallBusyButton(const QString &text);

protected:
    void changeEvent(QEvent *event) override;

private:
    void setButtons(const QList<QPushButton *> &buttons);
    void updateIcon();
    static void showAtOnce(QWidget *part);

    State m_state = State::waiting;
    QWidget *m_iconHolder;
    QWidget *m_icon = nullptr;
    QLabel *m_title;
    QLabel *m_detail;
    CommandLine *m_command;
    QString m_detailText;
    QHBoxLayout *m_actions;
    QList<QPushButton *> m_buttons;
    // Buttons shown before and hidden by the row since.
    QList<QPushButton *> m_kept;
};

} // namespace quillbrook::app
