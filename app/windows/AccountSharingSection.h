#pragma once

#include "banking/Catalog.h"
#include "database/AccountAccess.h"
#include "look/FormSection.h"

#include <QList>
#include <QMap>

#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillbrook::app {

class AccountRow;
class RoundedBox;
class ToggleSwitch;

// The Settings form's first section: "Share All Accounts" and the tree of MoneyMoney's account
// groups and accounts to tick. It shows a sharing value and reports the user's edits; whoever
// binds it stores them and shows back what was stored.
class AccountSharingSection : public FormSection {
    Q_OBJECT

public:
    static constexpr int baseListHeight = 170;

    explicit AccountSharingSection(QWidget *parent = nullptr);

    void setCatalog(const std::optional<Catalog> &catalog);
    void setSharing(const AccountAccess &sharing);
    // The line in red under the list when the choice could not be stored; none hides it.
    void setError(const std::optional<QString> &error);
    QLabel *errorLine() const { return m_error; }
    const AccountAccess &sharing() const { return m_sharing; }

    // Points of window height the list may take beyond its base height.
    void setExtraListHeight(int extra);
    int listHeight() const;

    ToggleSwitch *allAccountsSwitch() const { return m_allAccounts; }
    const QList<AccountRow *> &rows() const { return m_rows; }
    AccountRow *row(const QString &nodeId) const;
    QWidget *listBox() const;

signals:
    void sharingEdited(const quillbrook::AccountAccess &sharing);

private:
    // Adds the rows of `nodes` below `parentRow`, taking those of `shown` whose node ids they hold.
    void addRows(const std::vector<AccountNode> &nodes, int depth, AccountRow *parentRow,
                 QMap<QString, AccountRow *> &shown);
    void showSharing();
    void updateListHeight();

    AccountAccess m_sharing;
    int m_extraListHeight = 0;
    ToggleSwitch *m_allAccounts;
    RoundedBox *m_listBox;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout;
    QLabel *m_error;
    QList<AccountRow *> m_rows;
    // The tree the rows show.
    std::vector<AccountNode> m_tree;
    QMap<QString, bool> m_expanded; // by node id, across catalog reloads
};

} // namespace quillbrook::app
