#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quillbrook::app {

class RoundedBox;

// One section of a grouped form: an optional header, a box of rows split by thin lines, and
// footer texts in the caption style and the secondary colour.
class FormSection : public QWidget {
    Q_OBJECT

public:
    explicit FormSection(const QString &header = {}, QWidget *parent = nullptr);

    void addRow(QWidget *row);
    QLabel *addFooter(const QString &text);

    // A row of a title, an optional second line, and a control at the right edge.
    static QWidget *labelledRow(const QString &title, const QString &detail, QWidget *control);

private:
    RoundedBox *m_box;
    QVBoxLayout *m_rows;
    QVBoxLayout *m_footers;
};

} // namespace quillbrook::app
