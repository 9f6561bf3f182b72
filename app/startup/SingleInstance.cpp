#include "startup/SingleInstance.h"

#include "platform/AgentSocket.h"
#include "agent/AgentConfiguration.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillbrook::app {

namespace {

constexpr const char *lockName = "io.corvantis.quillbrook.app.lock";
constexpr const char *socketName = "io.corvantis.quillbrook.app";

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
}

QString SingleInstance::defaultFolder()
{
    try {
        const std::string socket = platform::agentSocketPath(agent::AgentConfiguration::machServiceName, true);
        return QFileInfo(QString::fromStdString(socket)).absolutePath();
    } catch (const std::exception &) {
        return {};
    }
}

SingleInstance::Claim SingleInstance::claim(int answerMilliseconds)
{
    // Without a private folder there is no safe place to meet; run alone rather than not at all.
    if (m_folder.isEmpty())
        return Claim::first;
    const QString lockPath = QDir(m_folder).filePath(lockName);
    const QString socketPath = QDir(m_folder).filePath(socketName);
    // Short steps, so that an instance that lets go meanwhile is noticed within one.
    constexpr int step = 50;
    QDeadlineTimer deadline(answerMilliseconds);
    QLocalSocket socket;
    for (;;) {
        if (becomeFirst(lockPath, socketPath))
            return Claim::first;
        if (deadline.hasExpired())
            return Claim::otherSilent;
        const int wait = int(std::min<qint64>(step, deadline.remainingTime()));
        if (socket.state() != QLocalSocket::ConnectedState) {
            // No one listens while an instance starts or quits: its lock is taken or let go soon.
            socket.abort();
            socket.connectToServer(socketPath);
            if (!socket.waitForConnected(wait)) {
                QThread::msleep(std::min(wait, 10));
                continue;
            }
            socket.write("raise\n");
            socket.flush();
        }
        // An instance that quits closes the connection unanswered: the lock is free then, or soon.
        while (!socket.canReadLine() && socket.waitForReadyRead(wait)) {
        }
        if (socket.canReadLine())
            return socket.readLine().trimmed() == "ok" ? Claim::raisedOther : Claim::otherSilent;
    }
}

bool SingleInstance::becomeFirst(const QString &lockPath, const QString &socketPath)
{
    if (m_lock < 0)
        m_lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Under a free lock a socket file is left over from an instance that ended.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (!peer->canReadLine())
                    return;
                if (peer->readLine().trimmed() == "raise") {
                    peer->write("ok\n");
                    peer->flush();
                    emit raiseRequested();
                }
                peer->disconnectFromServer();
            });
        }
    });
    m_server->listen(socketPath);
    return true;
}

} // namespace quillbrook::app
