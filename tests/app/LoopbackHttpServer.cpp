/*
 * Serves scripted HTTP answers on a loopback port that the system picks, and records each
 * requested path. Every accepted socket is parented to the server and calls serve on each read.
 * serve gathers the request head in a property on the socket until the blank line arrives. It then
 * answers once from the route table (404 if the path has no route) and closes the connection,
 * either after the delay or one byte per trickle interval.
 */
#include "LoopbackHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace quillbrook::app::testing {

LoopbackHttpServer::LoopbackHttpServer()
{
    // With no port given, the system picks a free one; a failure ends the test process.
    if (!m_server.listen(QHostAddress::LocalHost))
        qFatal("loopback server: %s", qPrintable(m_server.errorString()));
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // The server object owns each socket, so sockets live until the server is destroyed.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

QString LoopbackHttpServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void LoopbackHttpServer::serve(QTcpSocket *socket)
{
    // Only one request is answered per connection; later data is ignored.
    if (socket->property("answered").toBool())
        return;
    // A head can arrive split over several reads, so it is kept in the "head" property until
    // "\r\n\r\n" completes it; any body is ignored.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);
    // The second space-separated token of the request line, e.g. "GET /feed HTTP/1.1" gives
    // "/feed"; a line without one gives an empty path.
    const QString path = QString::fromLatin1(head.split(' ').value(1));
    m_requests.append(path);
    const Response response = m_routes.value(path, Response{404, "not here", {}, 0});
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    if (!response.location.isEmpty())
        reply += "Location: " + response.location + "\r\n";
    reply += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    reply += response.body;
    if (response.trickleMilliseconds > 0) {
        auto *trickle = new QTimer(socket);
        // sent counts the bytes already written; the tick after the last byte stops the timer and
        // closes. The delay field plays no part here.
        connect(trickle, &QTimer::timeout, socket, [socket, trickle, reply, sent = qsizetype(0)]() mutable {
            if (sent < reply.size())
                socket->write(reply.mid(sent++, 1));
            else {
                trickle->stop();
                socket->disconnectFromHost();
            }
        });
        trickle->start(response.trickleMilliseconds);
        return;
    }
    // The socket is the timer's context, so a destroyed socket gets no callback; a delay of 0
    // sends on the next event loop turn.
    QTimer::singleShot(response.delayMilliseconds, socket, [socket, reply] {
        socket->write(reply);
        socket->disconnectFromHost();
    });
}

} // namespace quillbrook::app::testing
