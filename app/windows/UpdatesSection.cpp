#include "windows/UpdatesSection.h"

#include "look/ToggleSwitch.h"
#include "texts/LocalizedText.h"
#include "updates/Updates.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace quillbrook::app {

UpdatesSection::UpdatesSection(Updates &updates, QWidget *parent)
    : FormSection({}, parent)
    , m_automatic(new ToggleSwitch)
    , m_betas(new ToggleSwitch)
    , m_checkNow(new QPushButton(localized("Check Now")))
{
    m_automatic->setObjectName("checkAutomatically");
    m_betas->setObjectName("includeBetas");
    m_checkNow->setObjectName("checkNow");
    addRow(labelledRow(localized("Check for updates automatically"), {}, m_automatic));
    addRow(labelledRow(localized("Include beta versions"), {}, m_betas));
    auto *buttonRow = new QWidget;
    auto *buttonLayout = new QHBoxLayout(buttonRow);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addStretch();
    buttonLayout->addWidget(m_checkNow);
    addRow(buttonRow);
    addFooter(localized("Quillbrook looks for a new version on ") + updates.host()
              + localized(" once a day, shows what changed and installs it if you want. With “Include beta "
                          "versions” you get new versions before they are released."));

    m_automatic->setChecked(updates.checksAutomatically());
    m_betas->setChecked(updates.includesBetas());
    m_checkNow->setEnabled(updates.canCheck());
    connect(m_automatic, &ToggleSwitch::toggled, &updates, &Updates::setChecksAutomatically);
    connect(m_betas, &ToggleSwitch::toggled, &updates, &Updates::setIncludesBetas);
    connect(&updates, &Updates::checksAutomaticallyChanged, m_automatic, &ToggleSwitch::setChecked);
    connect(&updates, &Updates::includesBetasChanged, m_betas, &ToggleSwitch::setChecked);
    connect(&updates, &Updates::canCheckChanged, m_checkNow, &QPushButton::setEnabled);
    connect(m_checkNow, &QPushButton::clicked, &updates, &Updates::checkForUpdates);
}

} // namespace quillbrook::app
