#include "windows/AccountSharingSection.h"

#include "look/Look.h"
#include "look/RoundedBox.h"
#include "look/ToggleSwitch.h"
#include "texts/LocalizedText.h"
#include "windows/AccountRow.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QToolButton>
#include <QTimer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillbrook::app {

AccountSharingSection::AccountSharingSection(QWidget *parent)
    : FormSection(localized("Shared Accounts"), parent)
    , m_allAccounts(new ToggleSwitch)
    , m_listBox(new RoundedBox(5, RoundedBox::Fill::textBackground, true))
    , m_scroll(new QScrollArea)
    , m_content(new QWidget)
    , m_contentLayout(new QVBoxLayout(m_content))
{
    m_allAccounts->setObjectName("shareAllAccounts");
    m_allAccounts->setAccessibleName(localized("Share All Accounts"));
    addRow(labelledRow(localized("Share All Accounts"),
                       localized("Also covers accounts added later, and is what SQL queries need."), m_allAccounts));
    connect(m_allAccounts, &ToggleSwitch::clicked, this, [this](bool on) {
        AccountAccess edited = m_sharing;
        edited.allAccounts = on; // the ticked accounts stay for when the switch goes off again
        emit sharingEdited(edited);
        showSharing();
    });

    m_listBox->setObjectName("accountList");
    auto *boxLayout = new QVBoxLayout(m_listBox);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->addWidget(m_scroll);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the rows; the list scrolls to show them.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_contentLayout->setContentsMargins(8, 8, 8, 8);
    m_contentLayout->setSpacing(4);
    m_contentLayout->addStretch();
    m_scroll->setWidget(m_content);
    // setWidget makes the content fill itself in the window colour; the box's text background
    // must show through instead.
    m_content->setAutoFillBackground(false);
    addRow(m_listBox);

    m_error = addFooter({});
    m_error->setObjectName("sharingError");
    m_error->hide();

    addFooter(localized("Agents see only the accounts you share here, with their transactions, balances, statements "
                        "and payment orders. Changes apply at once."));
    addFooter(localized("A shared group also covers accounts that come into it later. Transfers on shared accounts "
                        "still show the other side’s name and IBAN, even if its account is not shared. Categories "
                        "apply to all accounts and stay visible."));
    showSharing();
    updateListHeight();
}

QWidget *AccountSharingSection::listBox() const
{
    return m_listBox;
}

AccountRow *AccountSharingSection::row(const QString &nodeId) const
{
    for (AccountRow *row : m_rows)
        if (row->objectName() == nodeId)
            return row;
    return nullptr;
}

void AccountSharingSection::setCatalog(const std::optional<Catalog> &catalog)
{
    // The catalogue is read again each time the app becomes active, mostly as it was: rows are
    // changed in place, so the keyboard focus and the scroll position stay where the user left them.
    std::vector<AccountNode> tree = catalog ? catalog->accountTree() : std::vector<AccountNode>{};
    if (tree == m_tree)
        return;
    m_tree = std::move(tree);
    const int scrolled = m_scroll->verticalScrollBar()->value();
    QMap<QString, AccountRow *> shown;
    for (AccountRow *row : m_rows) {
        m_contentLayout->removeWidget(row);
        shown.insert(row->objectName(), row);
    }
    m_rows.clear();
    addRows(m_tree, 0, nullptr, shown);
    // What the new catalogue no longer holds.
    qDeleteAll(shown);
    showSharing();
    updateListHeight();
    const auto restoreScroll = [scroll = m_scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); };
    m_content->adjustSize();
    restoreScroll();
    // The scroll range follows the new rows' layout, which may only settle in the next turn.
    QTimer::singleShot(0, m_scroll, restoreScroll);
}

void AccountSharingSection::addRows(const std::vector<AccountNode> &nodes, int depth, AccountRow *parentRow,
                                    QMap<QString, AccountRow *> &shown)
{
    for (const AccountNode &node : nodes) {
        AccountRow *row = shown.take(QString::fromStdString(node.id));
        if (row) {
            row->setNode(node, depth, parentRow);
        } else {
            row = new AccountRow(node, depth, parentRow, m_content);
            row->setExpanded(m_expanded.value(row->objectName(), true));
            connect(row, &AccountRow::expandedChanged, this, [this, row](bool expanded) {
                m_expanded[row->objectName()] = expanded;
                showSharing();
                updateListHeight();
            });
            connect(row, &AccountRow::sharedEdited, this, [this, row](bool shared) {
                AccountAccess edited = m_sharing;
                if (shared)
                    edited.shared.insert(*row->node().uuid);
                else
                    edited.shared.erase(*row->node().uuid);
                emit sharingEdited(edited);
                showSharing();
            });
        }
        m_contentLayout->insertWidget(m_contentLayout->count() - 1, row);
        m_rows.append(row);
        addRows(node.children, depth + 1, row, shown);
    }
}

void AccountSharingSection::setSharing(const AccountAccess &sharing)
{
    m_sharing = sharing;
    showSharing();
}

void AccountSharingSection::setError(const std::optional<QString> &error)
{
    m_error->setText(error.value_or(QString()));
    Look::markAsError(m_error);
    m_error->setVisible(error.has_value());
}

void AccountSharingSection::showSharing()
{
    m_allAccounts->setChecked(m_sharing.allAccounts);
    // Rows come in tree pre-order, so a parent's state is known before its children's.
    for (AccountRow *row : m_rows) {
        const AccountRow *parent = row->parentRow();
        const bool covered = parent
            && (parent->isCovered() || (parent->node().uuid && m_sharing.shared.contains(*parent->node().uuid)));
        const bool shared = row->node().uuid && m_sharing.shared.contains(*row->node().uuid);
        row->showState(covered, shared);
        bool visible = true;
        for (const AccountRow *ancestor = parent; ancestor; ancestor = ancestor->parentRow())
            visible = visible && ancestor->isExpanded();
        row->setVisible(visible);
    }
    // Dimmed by the disabled palette alone: an opacity effect over a scroll area draws a grey
    // block on X and rows twice in window shots.
    m_listBox->setEnabled(!m_sharing.allAccounts);
}

void AccountSharingSection::setExtraListHeight(int extra)
{
    m_extraListHeight = std::max(0, extra);
    updateListHeight();
}

int AccountSharingSection::listHeight() const
{
    return m_listBox->minimumHeight() - 2; // the scroll area inside the box's border
}

void AccountSharingSection::updateListHeight()
{
    m_contentLayout->activate();
    const int content = m_contentLayout->sizeHint().height();
    const int height = std::max(baseListHeight, std::min(m_extraListHeight + baseListHeight, content)) + 2;
    m_listBox->setFixedHeight(height);
}

} // namespace quillbrook::app
