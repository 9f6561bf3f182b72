/*
 * Tests how the agent finds, creates and guards the folder of its Unix socket, listens on it, and
 * lets clients reach it. The fixture points XDG_RUNTIME_DIR at a fresh folder under /tmp. Fallback
 * roots are injected so that no test touches the real run or temporary folders. Listening covers
 * several cases: a stale socket file is replaced, while a live one or a non-socket file is left
 * alone. The tests also cover a listening socket handed over on descriptor 3 through LISTEN_PID
 * and LISTEN_FDS, which is taken and then removed from the environment. A closing test checks that
 * ignoring SIGPIPE turns writes to a closed peer into EPIPE errors.
 */
#include "platform/AgentSocket.h"

#include "platform/Frames.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// With XDG_RUNTIME_DIR usable, this name becomes the socket's file name; in the private fallback
// folder the file is named "agent" instead.
constexpr const char *serviceName = "io.corvantis.quillbrook.agent";

using support::ScopedEnvironment;

// Each test gets its own short folder under /tmp, and XDG_RUNTIME_DIR points at it for the
// fixture's lifetime.
class AgentSocketTest : public testing::Test {
protected:
    std::string uid() const { return std::to_string(geteuid()); }

    // Socket paths are short: keep the folder name short as well.
    support::TemporaryFolder folder{"qbsock", "/tmp"};
    // Members are initialised in declaration order, so folder exists before root reads its path
    // and before runtime exports it.
    fs::path root = folder.path();
    ScopedEnvironment runtime{"XDG_RUNTIME_DIR", root.string()};
};

// Reports whether a listener accepts a connection within one second; a connection refused or
// missing socket comes back as false instead of an exception.
bool connects(const std::string &path)
{
    try {
        connectToAgent(path, false, ContinuousClock::now() + 1s);
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

TEST_F(AgentSocketTest, RuntimeFolderComesFirst)
{
    // A trailing slash on XDG_RUNTIME_DIR must not produce a doubled separator in the path.
    EXPECT_EQ(agentSocketPath(serviceName, false), (root / serviceName).string());
    ScopedEnvironment trailing("XDG_RUNTIME_DIR", root.string() + "/");
    EXPECT_EQ(agentSocketPath(serviceName, false), (root / serviceName).string());
}

TEST_F(AgentSocketTest, FallsBackToTheUserRunFolderThenToAPrivateTemporaryFolder)
{
    // A relative XDG_RUNTIME_DIR is not used, so the injected fallback roots decide the path.
    ScopedEnvironment relative("XDG_RUNTIME_DIR", "run/relative");
    const AgentSocketRoots roots{(root / "run-user").string(), (root / "tmp").string()};
    fs::create_directories(roots.runUser);
    fs::create_directories(roots.temporary);
    const fs::path runFolder = fs::path(roots.runUser) / uid();
    const fs::path privateFolder = fs::path(roots.temporary) / ("io.corvantis.quillbrook-" + uid());

    // No run folder: the private folder, made only when asked to.
    EXPECT_THROW(agentSocketPath(serviceName, false, roots), std::system_error);
    EXPECT_FALSE(fs::exists(privateFolder));
    EXPECT_EQ(agentSocketPath(serviceName, true, roots), (privateFolder / "agent").string());
    struct stat status{};
    ASSERT_EQ(lstat(privateFolder.c_str(), &status), 0);
    // Only the owner may enter the created folder.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Once the private folder exists, it is found without asking to create it.
    EXPECT_EQ(agentSocketPath(serviceName, false, roots), (privateFolder / "agent").string());

    // A run folder that is a link does not count.
    fs::create_directories(root / "elsewhere");
    // A symlink standing in for the user's run folder is skipped, as lstat-style checks would see
    // a link rather than a folder.
    fs::create_directory_symlink(root / "elsewhere", runFolder);
    EXPECT_EQ(agentSocketPath(serviceName, false, roots), (privateFolder / "agent").string());
    fs::remove(runFolder);

    // A real run folder of this user wins.
    fs::create_directories(runFolder);
    // Unlike the private folder, the run folder holds the socket under the service name.
    EXPECT_EQ(agentSocketPath(serviceName, false, roots), (runFolder / serviceName).string());

    // Unset behaves like relative.
    ScopedEnvironment unset("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(agentSocketPath(serviceName, false, roots), (runFolder / serviceName).string());
}

TEST_F(AgentSocketTest, RefusesAPrivateFolderThatIsNotPrivate)
{
    ScopedEnvironment unset("XDG_RUNTIME_DIR", std::nullopt);
    const AgentSocketRoots roots{(root / "run-user").string(), (root / "tmp").string()};
    fs::create_directories(roots.temporary);
    const fs::path privateFolder = fs::path(roots.temporary) / ("io.corvantis.quillbrook-" + uid());

    struct Case {
        const char *name;
        std::function<void()> plant;
    };
    // Each case plants one unsafe thing at the private folder's path; every one must make the
    // lookup throw, with or without creation.
    const std::vector<Case> cases = {
        {"open to the group", [&] { fs::create_directory(privateFolder); chmod(privateFolder.c_str(), 0750); }},
        {"open to others", [&] { fs::create_directory(privateFolder); chmod(privateFolder.c_str(), 0701); }},
        {"a link to a private folder",
         [&] {
             fs::create_directories(root / "planted");
             chmod((root / "planted").c_str(), 0700);
             fs::create_directory_symlink(root / "planted", privateFolder);
         }},
        {"a file", [&] { std::ofstream(privateFolder) << "x"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's plant, since each one assumes the path is free.
        fs::remove_all(privateFolder);
        c.plant();
        EXPECT_THROW(agentSocketPath(serviceName, true, roots), std::system_error);
        EXPECT_THROW(agentSocketPath(serviceName, false, roots), std::system_error);
    }

    // Another user made the folder first: the error names the folder and its owner.
    if (geteuid() == 0) {
        // Giving the folder to another uid needs root, so this part runs only as root.
        fs::remove_all(privateFolder);
        fs::create_directory(privateFolder);
        chmod(privateFolder.c_str(), 0700);
        ASSERT_EQ(chown(privateFolder.c_str(), 65534, 65534), 0);
        const passwd *owner = getpwuid(65534);
        // The expected owner text uses the account name when the passwd database has one, else
        // only the uid.
        const std::string name = owner ? std::string(owner->pw_name) + " (uid 65534)" : "uid 65534";
        try {
            agentSocketPath(serviceName, true, roots);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error &error) {
            EXPECT_TRUE(std::string(error.what())
                            .starts_with("The folder " + privateFolder.string() + " belongs to another user, " + name +
                                         "; remove it or set XDG_RUNTIME_DIR"))
                << error.what();
        }
    }
}

TEST_F(AgentSocketTest, AgentListensOnAPrivateSocketThatClientsReach)
{
    const std::string path = agentSocketPath(serviceName, true);
    auto listener = listenAsAgent(path);
    ASSERT_TRUE(listener);
    // No socket was handed over, so this listener made its own.
    EXPECT_FALSE(listener->activated);
    EXPECT_TRUE(fcntl(listener->socket.get(), F_GETFD) & FD_CLOEXEC);
    struct stat status{};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Only the owner may connect: socket mode 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Accepts on a second thread because connectToAgent in this thread blocks until then; both
    // ends run in one process, so the peer pid is our own.
    std::thread agent([&] {
        FileDescriptor connection = acceptConnection(listener->socket.get());
        EXPECT_TRUE(fcntl(connection.get(), F_GETFD) & FD_CLOEXEC);
        const auto peer = peerCredentials(connection.get());
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->pid, getpid());
        // The agent speaks first; the client reads this hello before sending its request.
        sendFrame(connection.get(), {{"agent", "1.0"}});
        const Frame request = receiveFrame(connection.get(), ContinuousClock::now() + 5s);
        EXPECT_EQ(request.message["method"], "ping");
        sendFrame(connection.get(), {{"reply", "1.0"}});
    });
    FileDescriptor client = connectToAgent(path, true, ContinuousClock::now() + 5s);
    EXPECT_TRUE(fcntl(client.get(), F_GETFD) & FD_CLOEXEC);
    // The client descriptor is returned in blocking mode.
    EXPECT_FALSE(fcntl(client.get(), F_GETFL) & O_NONBLOCK);
    const Frame hello = receiveFrame(client.get(), ContinuousClock::now() + 5s);
    EXPECT_EQ(hello.message, (nlohmann::json{{"agent", "1.0"}}));
    // Received frames carry the sender's credentials, here the same process.
    ASSERT_TRUE(hello.credentials);
    EXPECT_EQ(hello.credentials->pid, getpid());
    sendFrame(client.get(), {{"method", "ping"}});
    EXPECT_EQ(receiveFrame(client.get(), ContinuousClock::now() + 5s).message["reply"], "1.0");
    // Joins before the listener goes out of scope, so the agent thread never uses a closed socket.
    agent.join();
}

TEST_F(AgentSocketTest, ConnectingWithoutAgentFails)
{
    const std::string path = agentSocketPath(serviceName, true);
    try {
        connectToAgent(path, true);
        FAIL() << "connected to nothing";
    } catch (const std::system_error &error) {
        // The socket path was never bound, so the connect fails with ENOENT rather than a refusal.
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST_F(AgentSocketTest, AStaleSocketIsReplacedAndALiveOneIsLeft)
{
    const std::string path = agentSocketPath(serviceName, true);
    {
        // An agent that is gone leaves its socket file behind.
        auto gone = listenAsAgent(path);
        ASSERT_TRUE(gone);
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(connects(path));

    // The stale file is replaced by a live socket.
    auto listener = listenAsAgent(path);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(connects(path));

    // A second agent started by hand finds the place taken...
    std::optional<AgentPathTaken> taken;
    // While the first listener still holds its lock, a second attempt returns nothing and reports
    // the place as held by an agent.
    EXPECT_FALSE(listenAsAgent(path, &taken));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->holder, AgentPathTaken::Holder::agent);
    // ...and so does one that finds a live socket it holds no lock for, such
    // as the service manager's, which it names.
    listener->lock.reset();
    taken.reset();
    EXPECT_FALSE(listenAsAgent(path, &taken));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->holder, AgentPathTaken::Holder::otherProgram);
    EXPECT_EQ(taken->listenerPid, getpid());
    // The live socket is not removed by the failed attempt.
    EXPECT_TRUE(connects(path));
}

TEST_F(AgentSocketTest, SomethingElseAtThePathIsNeverRemoved)
{
    const std::string path = agentSocketPath(serviceName, true);
    std::ofstream(path) << "not a socket";
    // A regular file at the path is an error, and it is kept.
    EXPECT_THROW(listenAsAgent(path), std::system_error);
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(AgentSocketTest, TakesTheSocketOfTheServiceManager)
{
    const std::string path = (root / "activated").string();
    auto held = listenAsAgent(path);
    ASSERT_TRUE(held);

    // Put the listening socket where the service manager puts it.
    const int saved = dup(3);
    // Descriptor 3 is the first descriptor of the socket activation protocol; here it duplicates
    // held's listening socket.
    ASSERT_EQ(dup2(held->socket.get(), 3), 3);
    const auto restore = [&] {
        if (saved >= 0) {
            dup2(saved, 3);
            close(saved);
        } else {
            close(3);
        }
    };

    {
        // The variables are addressed to another pid, so nothing is taken, yet LISTEN_PID is still
        // cleared.
        ScopedEnvironment pid("LISTEN_PID", std::to_string(getpid() + 1));
        ScopedEnvironment count("LISTEN_FDS", "1");
        EXPECT_FALSE(activatedSocket());
        EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    }
    {
        ScopedEnvironment pid("LISTEN_PID", std::to_string(getpid()));
        // More than one handed descriptor is refused.
        ScopedEnvironment count("LISTEN_FDS", "2");
        EXPECT_FALSE(activatedSocket());
    }
    {
        ScopedEnvironment pid("LISTEN_PID", std::to_string(getpid()));
        ScopedEnvironment count("LISTEN_FDS", "1");
        ScopedEnvironment names("LISTEN_FDNAMES", "io.corvantis.quillbrook.agent.socket");
        // The path does not matter when the socket is handed over.
        auto listener = listenAsAgent((root / "unused").string());
        ASSERT_TRUE(listener);
        EXPECT_TRUE(listener->activated);
        EXPECT_EQ(listener->socket.get(), 3);
        EXPECT_TRUE(fcntl(3, F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(fs::exists(root / "unused"));
        // Child processes must not take the socket for theirs.
        EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
        EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
        EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);

        // Connects through held's path because descriptor 3 is the same listening socket.
        std::thread client([&] { connectToAgent(path, false, ContinuousClock::now() + 5s); });
        EXPECT_TRUE(acceptConnection(listener->socket.get()));
        client.join();
        // Releases descriptor 3 so the listener does not close it; restore deals with it
        // afterwards.
        listener->socket.release();
    }
    {
        // Descriptor 3 that is no listening socket is not taken.
        int ends[2];
        // A connected socket pair is a socket but not a listening one, so descriptor 3 must be
        // refused.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        dup2(ends[0], 3);
        close(ends[0]);
        close(ends[1]);
        ScopedEnvironment pid("LISTEN_PID", std::to_string(getpid()));
        ScopedEnvironment count("LISTEN_FDS", "1");
        EXPECT_FALSE(activatedSocket());
    }
    // Puts back the original descriptor 3, or closes it if there was none.
    restore();
}

TEST_F(AgentSocketTest, IgnoringBrokenPipesKeepsTheProcessAlive)
{
    // With SIGPIPE ignored, writing to a socket whose peer is closed fails with EPIPE instead of
    // ending the process.
    ignoreBrokenPipes();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
    // A plain write, without MSG_NOSIGNAL, as other code of the process does.
    EXPECT_EQ(write(ends[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[0]);
}

} // namespace
} // namespace quillbrook::platform
