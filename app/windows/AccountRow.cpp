#include "windows/AccountRow.h"

#include "look/Look.h"
#include "look/Symbols.h"
#include "texts/LocalizedText.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace quillbrook::app {

AccountRow::AccountRow(const AccountNode &node, int depth, AccountRow *parentRow, QWidget *parent)
    : QWidget(parent)
    , m_node(node)
    , m_depth(depth)
    , m_parentRow(parentRow)
    , m_disclosure(new QToolButton)
    , m_checkbox(new QCheckBox(QString::fromStdString(node.name)))
{
    setObjectName(QString::fromStdString(node.id));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(depth * 14, 0, 0, 0);
    layout->setSpacing(2);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setFixedSize(14, 14);
    m_disclosure->setIconSize(QSize(10, 10));
    // Reached with Tab and used with Space like any button; the focus shows as a ring.
    m_disclosure->setFocusPolicy(Qt::StrongFocus);
    m_disclosure->setStyleSheet("QToolButton { border: none; padding: 0; }"
                                "QToolButton:focus { border: 1px solid palette(highlight); border-radius: 3px; }");
    if (node.children.empty()) {
        // Hidden, but keeping its place so names line up.
        QSizePolicy policy = m_disclosure->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        m_disclosure->setSizePolicy(policy);
        m_disclosure->setEnabled(false);
        m_disclosure->hide();
    }
    connect(m_disclosure, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    QFont font = Look::font(Look::TextStyle::body);
    font.setWeight(node.children.empty() ? QFont::Normal : QFont::Medium);
    m_checkbox->setFont(font);
    connect(m_checkbox, &QCheckBox::clicked, this, [this](bool checked) {
        if (!m_covered && m_node.uuid)
            emit sharedEdited(checked);
    });
    layout->addWidget(m_disclosure);
    layout->addWidget(m_checkbox);
    layout->addStretch();
    updateDisclosureIcon();
}

void AccountRow::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    updateDisclosureIcon();
    emit expandedChanged(expanded);
}

void AccountRow::showState(bool covered, bool shared)
{
    m_covered = covered;
    m_checkbox->setChecked(covered || shared);
    m_checkbox->setEnabled(!covered && m_node.uuid.has_value());
}

void AccountRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        updateDisclosureIcon();
    QWidget::changeEvent(event);
}

void AccountRow::updateDisclosureIcon()
{
    m_disclosure->setAccessibleName(m_expanded ? localized("Collapse") : localized("Expand"));
    m_disclosure->setIcon(Symbols::icon(m_expanded ? Symbol::chevronDown : Symbol::chevronRight, palette(),
                                        QPalette::PlaceholderText, 10));
}

} // namespace quillbrook::app
