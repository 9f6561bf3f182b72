#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace quillbrook::app::testing {

// An HTTP server on 127.0.0.1 that answers each path with a scripted response and records the
// paths asked for: the update feed and packages of the updater's tests.
class LoopbackHttpServer : public QObject {
public:
    struct Response {
        int status = 200;
        QByteArray body{};
        QByteArray location{}; // a redirect's target
        int delayMilliseconds = 0;
        // Above 0: the answer goes out one byte per that many milliseconds.
        int trickleMilliseconds = 0;
    };

    LoopbackHttpServer();

    // "http://127.0.0.1:PORT"
    QString base() const;
    void route(const QString &path, Response response) { m_routes[path] = std::move(response); }
    const QStringList &requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QMap<QString, Response> m_routes;
    QStringList m_requests;
};

} // namespace quillbrook::app::testing
