/*
 * Builds one section of a grouped form as a vertical layout: an optional header label, a
 * RoundedBox holding the rows, and a separate footer layout under the box. Rows go into the box's
 * own layout, with a Separator placed before every row except the first. Footers are caption
 * labels in the secondary colour. labelledRow is a static helper that builds a single row widget,
 * ready to pass to addRow.
 */
#include "look/FormSection.h"

#include "look/Look.h"
#include "look/RoundedBox.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace quillbrook::app {

namespace {

// A hairline in the separator colour.
class Separator : public QWidget {
public:
    explicit Separator(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        // The fixed one-pixel height makes the hairline; its width comes from the layout it sits
        // in.
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Look::separator(palette())); }
};

} // namespace

// m_rows is created on m_box, so rows land inside the rounded box; m_footers has no parent until
// addLayout below adopts it.
FormSection::FormSection(const QString &header, QWidget *parent)
    : QWidget(parent)
    , m_box(new RoundedBox(8, RoundedBox::Fill::faint, true))
    , m_rows(new QVBoxLayout(m_box))
    , m_footers(new QVBoxLayout)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // An empty header adds no label, so the box starts at the top of the section.
    if (!header.isEmpty()) {
        auto *title = new QLabel(header);
        Look::style(title, Look::TextStyle::headline, false, false);
        title->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(title);
    }
    m_rows->setContentsMargins(10, 8, 10, 8);
    m_rows->setSpacing(8);
    layout->addWidget(m_box);
    m_footers->setContentsMargins(4, 0, 4, 0);
    m_footers->setSpacing(4);
    layout->addLayout(m_footers);
}

void FormSection::addRow(QWidget *row)
{
    // count() also counts earlier separators, but any nonzero count means a row is already there,
    // so rows A, B, C become A, line, B, line, C.
    if (m_rows->count() > 0)
        m_rows->addWidget(new Separator);
    m_rows->addWidget(row);
}

QLabel *FormSection::addFooter(const QString &text)
{
    auto *label = new QLabel(text);
    Look::style(label, Look::TextStyle::caption, true);
    m_footers->addWidget(label);
    return label;
}

QWidget *FormSection::labelledRow(const QString &title, const QString &detail, QWidget *control)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title);
    Look::style(titleLabel, Look::TextStyle::body);
    texts->addWidget(titleLabel);
    if (!detail.isEmpty()) {
        auto *detailLabel = new QLabel(detail);
        Look::style(detailLabel, Look::TextStyle::callout, true);
        texts->addWidget(detailLabel);
    }
    // Stretch 1 lets the texts take the spare width and pushes the control to the right edge.
    layout->addLayout(texts, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

} // namespace quillbrook::app
