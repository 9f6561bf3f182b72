#include "windows/SettingsWindow.h"

#include "look/FocusChain.h"
#include "look/FocusRing.h"
#include "look/NestedLayouts.h"
#include "model/SetupModel.h"
#include "texts/LocalizedText.h"
#include "windows/AccountSharingSection.h"
#include "windows/SqlQueriesSection.h"
#include "windows/UpdatesSection.h"

#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QShortcut>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillbrook::app {

SettingsWindow::SettingsWindow(SetupModel &model, Updates &updates, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_sharing(new AccountSharingSection)
    , m_sql(new SqlQueriesSection)
    , m_updates(new UpdatesSection(updates))
    , m_scroll(new QScrollArea)
    , m_form(new QWidget)
{
    setObjectName("settings");
    setWindowTitle(localized("Settings"));
    auto *layout = new QVBoxLayout(m_form);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(20);
    layout->addWidget(m_sharing);
    layout->addWidget(m_sql);
    layout->addWidget(m_updates);
    layout->addStretch();
    m_scroll->setWidget(m_form);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the controls; the scroll area follows them and shows no focus of its own.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    // The width stays; the height can go from 400 upwards without limit.
    setFixedWidth(contentWidth);
    setMinimumHeight(minimumHeight);
    resize(contentWidth, idealHeight);
    new FocusRing(this);
    // A text, a line or rows shown or hidden change what the list may take.
    m_form->installEventFilter(this);

    const auto showModel = [this, &model] {
        m_sharing->setSharing(model.sharing());
        // A failed write says more than the file's own error, which it includes when that was the cause.
        m_sharing->setError(model.settingsError() ? model.settingsError() : model.settingsFileError());
        m_sql->setAllAccounts(model.sharing().allAccounts);
    };
    connect(&model, &SetupModel::catalogChanged, this, [this, &model] { m_sharing->setCatalog(model.catalog()); });
    connect(&model, &SetupModel::sharingChanged, this, showModel);
    connect(&model, &SetupModel::settingsErrorChanged, this, showModel);
    connect(&model, &SetupModel::settingsFileErrorChanged, this, showModel);
    // Another program may have changed "sql_queries" while the window is open.
    connect(&model, &SetupModel::settingsFileChanged, m_sql, &SqlQueriesSection::reload);
    connect(m_sharing, &AccountSharingSection::sharingEdited, &model, &SetupModel::setSharing);
    m_sharing->setCatalog(model.catalog());
    showModel();

    // The keys of the main window: quit, and close this one.
    connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, qApp, &QApplication::quit);
    for (const QKeySequence &key : {QKeySequence(QKeySequence::Close), QKeySequence(Qt::Key_Escape)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &QWidget::close);
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    // Another process may have changed "sql_queries" while the window was closed.
    m_sql->reload();
    QWidget::showEvent(event);
}

bool SettingsWindow::focusNextPrevChild(bool next)
{
    return FocusChain::move(this, next) || QWidget::focusNextPrevChild(next);
}

void SettingsWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitList();
}

bool SettingsWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_form && event->type() == QEvent::LayoutRequest)
        fitList();
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::fitList()
{
    // The form's height with the list at its base height, at the window's width.
    NestedLayouts::settle(m_form);
    QLayout *form = m_form->layout();
    const int needed = form->hasHeightForWidth() ? form->totalHeightForWidth(width()) : form->totalSizeHint().height();
    const int atBase = needed - (m_sharing->listHeight() - AccountSharingSection::baseListHeight);
    m_extraListHeight = std::max(0, height() - atBase);
    // A form that fits needs no scroll bar, not even for the moment a new line takes before the
    // list makes room (the narrower form would then not fit for its longer lines).
    m_scroll->setVerticalScrollBarPolicy(atBase <= height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_sharing->setExtraListHeight(m_extraListHeight);
}

} // namespace quillbrook::app
