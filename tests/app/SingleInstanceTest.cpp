#include "EventLoop.h"

#include "support/TemporaryFolder.h"

#include "startup/SingleInstance.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillbrook::app {
namespace {

using testing::waitUntil;

TEST(SingleInstance, ALaterStartRaisesTheFirstAndEnds)
{
    const support::TemporaryFolder folder;
    const QString path = QString::fromStdString(folder.path().string());
    // A socket file left over by an instance that ended does not stop the first.
    QFile stale(path + "/io.corvantis.quillbrook.app");
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    // The second start blocks on its answer, so it runs on another thread while this one serves.
    auto second = std::async(std::launch::async, [&] { return SingleInstance(path).claim(20'000); });
    ASSERT_TRUE(waitUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(second.get(), SingleInstance::Claim::raisedOther);
    EXPECT_TRUE(waitUntil([&] { return raised.size() == 1; }));
}

TEST(SingleInstance, AnInstanceThatDoesNotAnswerIsReported)
{
    const support::TemporaryFolder folder;
    const QString path = QString::fromStdString(folder.path().string());
    const int lock = ::open((folder.path() / "io.corvantis.quillbrook.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(SingleInstance(path).claim(500), SingleInstance::Claim::otherSilent);
    ::close(lock);
    EXPECT_EQ(SingleInstance(path).claim(500), SingleInstance::Claim::first);
}

// An instance that quits lets go of the lock and its socket at once: the next start is the app.
TEST(SingleInstance, AnInstanceThatQuitsLetsGoAtOnce)
{
    const support::TemporaryFolder folder;
    const QString path = QString::fromStdString(folder.path().string());
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
    first.release();
    EXPECT_FALSE(QFile::exists(path + "/io.corvantis.quillbrook.app"));
    EXPECT_EQ(SingleInstance(path).claim(500), SingleInstance::Claim::first);
}

// A start that meets an instance while it quits (its lock still held, its event loop over, so
// nobody answers) takes over once that instance lets go, rather than report it as silent.
TEST(SingleInstance, AStartWhileTheFirstQuitsTakesOverOnceItLetsGo)
{
    const support::TemporaryFolder folder;
    const QString path = QString::fromStdString(folder.path().string());
    const int lock = ::open((folder.path() / "io.corvantis.quillbrook.app.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const std::string socketPath = (folder.path() / "io.corvantis.quillbrook.app").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    auto second = std::async(std::launch::async, [&] { return SingleInstance(path).claim(20'000); });
    // The second start asks; the quitting instance lets go without an answer.
    const int asked = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(asked, 0);
    ::close(asked);
    ::close(listener);
    ::unlink(socketPath.c_str());
    ::close(lock);
    EXPECT_EQ(second.get(), SingleInstance::Claim::first);
}

} // namespace
} // namespace quillbrook::app
