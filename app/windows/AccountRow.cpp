#include "windows/AccountRow.h"

#include "look/Look.h"
#include "look/Symbols.h"
#include "texts/LocalizedText.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QToolButton>

namespace quillbrook::app {

namespace {

// A check box named after an account or group: the name as written (an "&" is no shortcut), cut
// with "…" where the list ends, the whole name then in its tooltip. Its size hint is the whole
// name's, so that cutting the text never changes the layout that asked for it.
class NameCheckBox : public QCheckBox {
public:
    NameCheckBox()
    {
        // May be narrower than the name: the rest is cut.
        setMinimumWidth(1);
    }

    void setName(const QString &name)
    {
        if (name == m_name)
            return;
        m_name = name;
        setText(Look::asButtonText(name));
        updateGeometry();
        // Laid out already: cut to the width it has (until the layout gives it another).
        if (testAttribute(Qt::WA_Resized))
            elide();
    }

    QSize sizeHint() const override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text = m_name;
        const QSize text = fontMetrics().size(Qt::TextSingleLine, m_name);
        return style()->sizeFromContents(QStyle::CT_CheckBox, &option, text, this);
    }
    QSize minimumSizeHint() const override { return {1, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QCheckBox::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent *event) override
    {
        QCheckBox::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            elide();
    }

private:
    void elide()
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        const int room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
        const QString shown = fontMetrics().elidedText(m_name, Qt::ElideRight, std::max(room, 0));
        const QString text = Look::asButtonText(shown);
        if (text != this->text())
            setText(text);
        setToolTip(shown == m_name ? QString() : Look::asToolTip(m_name));
    }

    QString m_name;
};

} // namespace

AccountRow::AccountRow(const AccountNode &node, int depth, AccountRow *parentRow, QWidget *parent)
    : QWidget(parent)
    , m_node(node)
    , m_depth(depth)
    , m_parentRow(parentRow)
    , m_disclosure(new QToolButton)
    , m_checkbox(new NameCheckBox)
{
    setObjectName(QString::fromStdString(node.id));
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(2);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setFixedSize(14, 14);
    m_disclosure->setIconSize(QSize(10, 10));
    // Reached with Tab and used with Space like any button; the focus shows as a ring.
    m_disclosure->setFocusPolicy(Qt::StrongFocus);
    m_disclosure->setStyleSheet("QToolButton { border: none; padding: 0; }");
    // Hidden for an account, but keeping its place so names line up.
    QSizePolicy policy = m_disclosure->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_disclosure->setSizePolicy(policy);
    connect(m_disclosure, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    connect(m_checkbox, &QCheckBox::clicked, this, [this](bool checked) {
        if (!m_covered && m_node.uuid)
            emit sharedEdited(checked);
    });
    // Left collapses and Right expands a group, as in any tree.
    m_checkbox->installEventFilter(this);
    m_disclosure->installEventFilter(this);
    layout->addWidget(m_disclosure);
    layout->addWidget(m_checkbox, 1, Qt::AlignLeft);
    showNode();
    updateDisclosureIcon();
}

void AccountRow::setNode(const AccountNode &node, int depth, AccountRow *parentRow)
{
    if (node == m_node && depth == m_depth && parentRow == m_parentRow)
        return;
    m_node = node;
    m_depth = depth;
    m_parentRow = parentRow;
    showNode();
}

void AccountRow::showNode()
{
    layout()->setContentsMargins(m_depth * 14, 0, 0, 0);
    const bool group = !m_node.children.empty();
    m_disclosure->setEnabled(group);
    m_disclosure->setVisible(group);
    static_cast<NameCheckBox *>(m_checkbox)->setName(QString::fromStdString(m_node.name));
    QFont font = Look::font(Look::TextStyle::body);
    font.setWeight(group ? QFont::Medium : QFont::Normal);
    m_checkbox->setFont(font);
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

bool AccountRow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && !m_node.children.empty()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
            setExpanded(key->key() == Qt::Key_Right);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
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
