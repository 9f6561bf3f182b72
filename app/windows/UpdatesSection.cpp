#include "windows/UpdatesSection.h"

#include "look/BusyButton.h"
#include "look/Look.h"
#include "look/ToggleSwitch.h"
#include "texts/LocalizedText.h"
#include "updates/Updates.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quillbrook::app {

UpdatesSection::UpdatesSection(Updates &updates, QWidget *parent)
    : FormSection({}, parent)
    , m_automatic(new ToggleSwitch)
    , m_betas(new ToggleSwitch)
    , m_checkNow(new BusyButton(localized("Check Now")))
{
    m_automatic->setObjectName("checkAutomatically");
    m_betas->setObjectName("includeBetas");
    m_checkNow->setObjectName("checkNow");
    Look::padSides(m_checkNow);
    addRow(labelledRow(localized("Check for updates automatically"), {}, m_automatic));
    addRow(labelledRow(localized("Include beta versions"), {}, m_betas));
    auto *buttonRow = new QWidget;
    auto *buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_checkNow);
    addRow(buttonRow);
    if (updates.installsUpdates()) {
        addFooter(localized("Quillbrook looks for a new version on ") + updates.host()
                  + localized(" once a day, shows what changed and installs it if you want. With “Include beta "
                              "versions” you get new versions before they are released."));
    } else {
        // Such a build would refuse every package it downloaded.
        m_automatic->setEnabled(false);
        m_betas->setEnabled(false);
        addFooter(localized("This build of Quillbrook gets its updates from where you installed it, through its "
                            "package manager."));
    }
    QLabel *error = addFooter(updates.settingsError());
    error->setObjectName("updatesSettingError");
    Look::markAsError(error);
    error->setVisible(!updates.settingsError().isEmpty());
    connect(&updates, &Updates::settingsErrorChanged, error, [error](const QString &text) {
        error->setText(text);
        error->setVisible(!text.isEmpty());
    });

    if (!updates.installsUpdates()) {
        // Nothing of this applies: it shows off and cannot be used, beside the text that says why.
        m_checkNow->setEnabled(false);
        return;
    }
    m_automatic->setChecked(updates.checksAutomatically());
    m_betas->setChecked(updates.includesBetas());
    m_checkNow->setEnabled(updates.canCheck());
    // Clicks only: after a failed write the switch is set back to the stored value without
    // writing again.
    connect(m_automatic, &ToggleSwitch::clicked, &updates, [this, &updates](bool on) {
        updates.setChecksAutomatically(on);
        m_automatic->setChecked(updates.checksAutomatically());
    });
    connect(m_betas, &ToggleSwitch::clicked, &updates, [this, &updates](bool on) {
        updates.setIncludesBetas(on);
        m_betas->setChecked(updates.includesBetas());
    });
    connect(&updates, &Updates::checksAutomaticallyChanged, m_automatic, &ToggleSwitch::setChecked);
    connect(&updates, &Updates::includesBetasChanged, m_betas, &ToggleSwitch::setChecked);
    connect(&updates, &Updates::canCheckChanged, this, &UpdatesSection::showCanCheck);
    connect(m_checkNow, &QPushButton::clicked, this, [this, &updates] {
        if (!updates.canCheck())
            return;
        m_checkingHere = true;
        updates.checkForUpdates();
        // Nothing started, or it is over already.
        if (updates.canCheck())
            showCanCheck(true);
    });
}

void UpdatesSection::showCanCheck(bool canCheck)
{
    if (canCheck)
        m_checkingHere = false;
    // The button that started the check keeps the focus through it, busy; a check started elsewhere
    // (the menu, the daily check) disables it.
    m_checkNow->setBusy(!canCheck && m_checkingHere);
    m_checkNow->setEnabled(canCheck || m_checkingHere);
}

} // namespace quillbrook::app
