/*
 * A form section with one switch for agents' SQL queries, whose value lives in shared preferences
 * rather than in the model. reload reads the stored value, and store writes a click and then reads
 * it back. showValue draws the switch from the stored value and the sharing choice: the switch
 * shows on only when both are true, and can be changed only while all accounts are shared.
 */
#include "windows/SqlQueriesSection.h"

#include "look/Look.h"
#include "look/ToggleSwitch.h"
#include "platform/Preferences.h"
#include "agent/AgentConfiguration.h"
#include "texts/LocalizedText.h"

#include <QLabel>

#include <exception>

namespace quillbrook::app {

namespace {

// The preferences are opened anew on each call; the section keeps only the last value read.
platform::Preferences preferences()
{
    return agent::sharedSettings(agent::SQLSetting::domain);
}

} // namespace

SqlQueriesSection::SqlQueriesSection(QWidget *parent)
    : FormSection({}, parent)
    , m_toggle(new ToggleSwitch)
{
    m_toggle->setObjectName("allowSqlQueries");
    m_toggle->setAccessibleName(localized("Allow SQL queries"));
    addRow(labelledRow(localized("Allow SQL queries"), {}, m_toggle));
    addFooter(localized("AI agents can then run their own SQL queries on MoneyMoney’s data, for questions their other "
                        "tools cannot answer. Credentials and PINs stay locked. Turning this off applies at once; "
                        "after turning it on, restart the client."));
    m_needsAll =
        addFooter(localized("SQL queries cannot be limited to single accounts, so they need “Share All Accounts”."));
    m_error = addFooter({});
    Look::markAsError(m_error);
    m_error->hide();
    connect(m_toggle, &ToggleSwitch::clicked, this, [this](bool on) { store(on); });
    reload();
}

void SqlQueriesSection::setAllAccounts(bool allAccounts)
{
    m_allAccounts = allAccounts;
    showValue();
}

void SqlQueriesSection::reload()
{
    const auto value = preferences().value(agent::SQLSetting::key);
    // A missing value, or one that is not a boolean, counts as off.
    m_stored = value && value->is_boolean() && value->get<bool>();
    showValue();
}

void SqlQueriesSection::store(bool on)
{
    try {
        preferences().setValue(agent::SQLSetting::key, on);
        m_error->hide();
    } catch (const std::exception &error) {
        // The switch must show what the agents get, so it shows the stored value again.
        m_error->setText(localized("The setting could not be saved: %@", {QString::fromLocal8Bit(error.what())}));
        m_error->show();
    }
    reload();
}

void SqlQueriesSection::showValue()
{
    // With sharing limited, the switch shows off even when "on" is stored; the stored value stays
    // for when all accounts are shared again.
    m_toggle->setChecked(m_stored && m_allAccounts);
    m_toggle->setEnabled(m_allAccounts);
    m_needsAll->setVisible(!m_allAccounts);
}

} // namespace quillbrook::app
