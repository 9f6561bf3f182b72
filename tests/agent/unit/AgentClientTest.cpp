// Whether quillbrook-mcp waits for an agent: only where one can come.

#include "agent/AgentClient.h"
#include "agent/AgentConfiguration.h"

#include "platform/AgentSocket.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillbrook::agent {
namespace {

// A socket file at `path` that nobody listens on any more, as an agent killed outright leaves it.
void leaveStaleSocket(const std::string &path)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(socket);
}

TEST(AgentClientTest, PingsForAnAgentOnlyWhereItsSocketExists)
{
    // Socket paths are short: keep the folder name short as well.
    support::TemporaryFolder folder{"qbreach", "/tmp"};
    support::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", folder.path().string()};
    const std::string path = folder.file(std::string(AgentConfiguration::machServiceName));

    // No socket: nothing can start an agent, so no ping and no pause; serve gives the client back
    // at once without touching its streams.
    EXPECT_EQ(AgentClient::reachAttempts(), 0);
    EXPECT_EQ(AgentClient::serve("test", true), AgentClient::Served::notHandedOver);

    // A socket file, live or not, may belong to an agent being started or replaced: the tries stay.
    leaveStaleSocket(path);
    EXPECT_EQ(AgentClient::reachAttempts(), 3);
    ::unlink(path.c_str());
    const auto listener = platform::listenAsAgent(path);
    ASSERT_TRUE(listener);
    EXPECT_EQ(AgentClient::reachAttempts(), 3);
}

TEST(AgentClientTest, ARuntimeFolderThatIsGoneHoldsNoAgentToWaitFor)
{
    support::TemporaryFolder folder{"qbreach", "/tmp"};
    support::ScopedEnvironment runtime{"XDG_RUNTIME_DIR", (folder.path() / "gone").string()};
    EXPECT_EQ(AgentClient::reachAttempts(), 0);
}

} // namespace
} // namespace quillbrook::agent
