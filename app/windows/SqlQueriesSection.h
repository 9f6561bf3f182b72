#pragma once

#include "look/FormSection.h"

class QLabel;

namespace quillbrook::app {

class ToggleSwitch;

// The Settings form's switch "Allow SQL queries", the only writer of "sql_queries". It shows on
// only while the stored value is true and all accounts are shared, which is exactly when agents
// may run SQL; it never changes the stored value by itself.
class SqlQueriesSection : public FormSection {
    Q_OBJECT

public:
    explicit SqlQueriesSection(QWidget *parent = nullptr);

    // Whether the sharing choice shares all accounts.
    void setAllAccounts(bool allAccounts);
    // Reads the stored value afresh and shows it.
    void reload();

    ToggleSwitch *toggle() const { return m_toggle; }
    QLabel *needsAllAccountsNote() const { return m_needsAll; }
    QLabel *errorLine() const { return m_error; }

private:
    void store(bool on);
    void showValue();

    bool m_allAccounts = false;
    bool m_stored = false;
    ToggleSwitch *m_toggle;
    QLabel *m_needsAll;
    QLabel *m_error;
};

} // namespace quillbrook::app
