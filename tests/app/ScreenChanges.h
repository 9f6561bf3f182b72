#pragma once

// What changes on screen inside a widget: parts shown or hidden, moved or resized, laid out again,
// and the keyboard focus given or taken.

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace quillbrook::app::testing {

// Records from its construction on, until clear().
class ScreenChanges : public QObject {
public:
    explicit ScreenChanges(QWidget *root) : m_root(root) { qApp->installEventFilter(this); }
    ~ScreenChanges() override { qApp->removeEventFilter(this); }

    // One line per change: what happened, to which widget.
    const std::vector<std::string> &seen() const { return m_seen; }
    void clear() { m_seen.clear(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const char *what = nullptr;
        switch (event->type()) {
        case QEvent::Show: what = "shown"; break;
        case QEvent::Hide: what = "hidden"; break;
        case QEvent::Move: what = "moved"; break;
        case QEvent::Resize: what = "resized"; break;
        case QEvent::LayoutRequest: what = "laid out"; break;
        case QEvent::FocusIn: what = "focus in"; break;
        case QEvent::FocusOut: what = "focus out"; break;
        default: return false;
        }
        auto *widget = watched->isWidgetType() ? static_cast<QWidget *>(watched) : nullptr;
        if (widget && m_root && (widget == m_root || m_root->isAncestorOf(widget)))
            m_seen.push_back(std::string(what) + ": " + widget->metaObject()->className() + " "
                             + widget->objectName().toStdString());
        return false;
    }

private:
    QPointer<QWidget> m_root;
    std::vector<std::string> m_seen;
};

} // namespace quillbrook::app::testing
