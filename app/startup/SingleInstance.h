#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace quillbrook::app {

// Keeps the setup app to one instance per user: the first holds a lock and listens beside it; a
// later start asks the first to raise its window and ends. Two models would race over the same
// preferences and agent. An instance that quits lets go of both at once (release()), before it
// waits for anything, and a later start that meets one quitting takes over once it has let go.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        first,       // this process is the app; raiseRequested() tells when another start asked
        raisedOther, // another instance runs and raised its window: end quietly
        otherSilent, // another instance holds the lock but did not answer in time
    };

    // `folder` holds the lock and the socket: the private runtime folder of the agent's socket.
    explicit SingleInstance(QString folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    // Blocks at most `answerMilliseconds` for another instance's answer, or for it to let go.
    Claim claim(int answerMilliseconds = 5000);
    // Stops listening and lets go of the lock: the app quits, and a start from now on is the first.
    void release();

signals:
    void raiseRequested();

private:
    // Takes the free lock and listens; false while another instance holds it.
    bool becomeFirst(const QString &lockPath, const QString &socketPath);

    QString m_folder;
    int m_lock = -1;
    QLocalServer *m_server = nullptr;
};

} // namespace quillbrook::app
