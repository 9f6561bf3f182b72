#include "EventLoop.h"

#include "support/TemporaryFolder.h"

#include "startup/SingleInstance.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/file.h>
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

} // namespace
} // namespace quillbrook::app
