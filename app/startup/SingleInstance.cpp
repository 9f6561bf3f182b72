#include "startup/SingleInstance.h"

#include "platform/AgentSocket.h"
#include "agent/AgentConfiguration.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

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
    if (m_server)
        m_server->close();
    if (m_lock >= 0)
        ::close(m_lock);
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
    m_lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0) {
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
        return Claim::first;
    }
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(answerMilliseconds))
        return Claim::otherSilent;
    socket.write("raise\n");
    socket.flush();
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answerMilliseconds))
            return Claim::otherSilent;
    }
    return socket.readLine().trimmed() == "ok" ? Claim::raisedOther : Claim::otherSilent;
}

} // namespace quillbrook::app
