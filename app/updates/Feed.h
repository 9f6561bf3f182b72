#pragma once

#include <QString>
#include <QUrl>

namespace quillbrook::app {

// Which appcast a check reads: the beta feed while the stored "updates_betas" is true, else the
// normal one. Asked afresh at every check, so a change of the setting applies to the next one.
class Feed {
public:
    static constexpr const char *betasKey = "updates_betas";

    explicit Feed(QUrl base) : m_base(std::move(base)) {}

    QString feedURLString() const;
    const QUrl &base() const { return m_base; }

private:
    QUrl m_base;
};

} // namespace quillbrook::app
