#pragma once

#include "banking/CatalogRecords.h"

#include <QWidget>

class QCheckBox;
class QToolButton;

namespace quillbrook::app {

// One account or group in the sharing tree: a disclosure button (invisible for a node without
// children, but keeping its place so names line up) and a checkbox named after the node.
class AccountRow : public QWidget {
    Q_OBJECT

public:
    AccountRow(const AccountNode &node, int depth, AccountRow *parentRow, QWidget *parent = nullptr);

    // Shows `node` in place of the one shown: a catalogue read again keeps the row, and with it the
    // keyboard focus, of a node whose id it still holds.
    void setNode(const AccountNode &node, int depth, AccountRow *parentRow);

    const AccountNode &node() const { return m_node; }
    int depth() const { return m_depth; }
    AccountRow *parentRow() const { return m_parentRow; }

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Covered rows show ticked and cannot be changed; others show whether their node is shared.
    void showState(bool covered, bool shared);
    bool isCovered() const { return m_covered; }

    QCheckBox *checkbox() const { return m_checkbox; }
    QToolButton *disclosure() const { return m_disclosure; }

signals:
    void expandedChanged(bool expanded);
    // The user ticked or unticked the checkbox.
    void sharedEdited(bool shared);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showNode();
    void updateDisclosureIcon();

    AccountNode m_node;
    int m_depth;
    AccountRow *m_parentRow;
    bool m_expanded = true;
    bool m_covered = false;
    QToolButton *m_disclosure;
    QCheckBox *m_checkbox;
};

} // namespace quillbrook::app
