/*
 * Checks how the credentials of Unix socket peers are read and judged. The fixture listens on an
 * agent socket inside a ProgramFolder. Each child connects, optionally after switching user, and
 * then becomes a copy of sleep under a chosen file name, so the accepted connection names a
 * process that runs that program. The agent's client requirement and the client's agent
 * requirement are expected to accept only the exact program names of the same user. They must keep
 * accepting a client whose program file was removed, and refuse a peer whose process is gone.
 */
#include "platform/PeerIdentity.h"

#include "ChildProgram.h"
#include "platform/AgentSocket.h"
#include "platform/Frames.h"
#include "agent/AgentConfiguration.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

namespace quillbrook::platform {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::ProgramFolder;

constexpr uid_t nobody = 65534;

class PeerIdentityTest : public testing::Test {
protected:
    void SetUp() override
    {
        socketPath = (programs.path() / "agent.sock").string();
        auto made = listenAsAgent(socketPath);
        ASSERT_TRUE(made);
        listener = std::move(made->socket);
        // Build the address now: the child may only make system calls.
        address.sun_family = AF_UNIX;
        // Copies at most sizeof sun_path - 1 bytes into the zero-initialised address, so a
        // terminating zero always stays; a longer path would be cut short.
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    }

    // A child that connects to the listener and then becomes `program`,
    // optionally as another user first.
    std::unique_ptr<Child> connectingChild(const std::filesystem::path &program, std::optional<uid_t> user = {})
    {
        // Taken by value, so the child needs no part of the fixture after the fork.
        const sockaddr_un target = address;
        return std::make_unique<Child>(program, [target, user] {
            // The user is switched before connecting, so the connection records the new user; a
            // failed setuid makes the child return false.
            if (user && setuid(*user) != 0)
                return false;
            // Made without SOCK_CLOEXEC, so the connection stays open in the program that the
            // child becomes.
            const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            return socket >= 0 && connect(socket, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0;
        });
    }

    ProgramFolder programs;
    std::string socketPath;
    FileDescriptor listener;
    sockaddr_un address{};
};

TEST_F(PeerIdentityTest, PeerCredentialsNameTheConnectingProcess)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    FileDescriptor a(ends[0]), b(ends[1]);
    // On a socketpair the peer is this very process.
    EXPECT_EQ(peerCredentials(a.get()), (PeerCredentials{getpid(), geteuid(), getegid()}));

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    FileDescriptor readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
    // A pipe has no peer, so it has no credentials.
    EXPECT_EQ(peerCredentials(readEnd.get()), std::nullopt);
}

TEST_F(PeerIdentityTest, AgentAcceptsOnlyItsClientProgramsOfItsOwnUser)
{
    struct Case {
        const char *program;
        bool accepted;
    };
    // Only the exact names count: a longer name or another letter case is refused.
    const std::vector<Case> cases = {
        {"quillbrook-mcp", true},
        {"quillbrook", true},
        {"quillbrook-mcp-old", false},
        {"Quillbrook", false},
        {"node", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const auto child = connectingChild(programs.copyOfSleep(c.program));
        ASSERT_TRUE(child->started());
        // The child connected before it became the program, so a connection is already queued to
        // accept.
        FileDescriptor connection = acceptConnection(listener.get());
        const auto peer = peerCredentials(connection.get());
        ASSERT_TRUE(peer);
        // The recorded pid is the child's, which now runs the copied program.
        EXPECT_EQ(peer->pid, child->pid());
        EXPECT_EQ(agent::AgentConfiguration::clientRequirement().isSatisfiedBy(*peer), c.accepted);
    }
}

TEST_F(PeerIdentityTest, AClientWhoseProgramWasReplacedStillCounts)
{
    const auto program = programs.copyOfSleep("quillbrook-mcp");
    const auto child = connectingChild(program);
    ASSERT_TRUE(child->started());
    FileDescriptor connection = acceptConnection(listener.get());
    // An update removes the file the running program came from.
    std::filesystem::remove(program);
    const auto peer = peerCredentials(connection.get());
    ASSERT_TRUE(peer);
    EXPECT_TRUE(agent::AgentConfiguration::clientRequirement().isSatisfiedBy(*peer));
}

TEST_F(PeerIdentityTest, AProcessThatIsGoneMeetsNothing)
{
    auto child = connectingChild(programs.copyOfSleep("quillbrook-mcp"));
    ASSERT_TRUE(child->started());
    FileDescriptor connection = acceptConnection(listener.get());
    const auto peer = peerCredentials(connection.get());
    ASSERT_TRUE(peer);
    // Once the child is gone, the recorded pid no longer names a running program, so even a peer
    // that was accepted before meets no requirement.
    child.reset();
    EXPECT_FALSE(agent::AgentConfiguration::clientRequirement().isSatisfiedBy(*peer));
}

TEST_F(PeerIdentityTest, AnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser can start a process of another user";
    // Let the other user reach the socket at all.
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    const auto child = connectingChild(programs.copyOfSleep("quillbrook-mcp"), nobody);
    ASSERT_TRUE(child->started());
    FileDescriptor connection = acceptConnection(listener.get());
    const auto peer = peerCredentials(connection.get());
    ASSERT_TRUE(peer);
    // The user recorded for the connection is the one the child switched to before connecting.
    EXPECT_EQ(peer->uid, nobody);
    EXPECT_FALSE(agent::AgentConfiguration::clientRequirement().isSatisfiedBy(*peer));
}

TEST_F(PeerIdentityTest, ClientChecksTheAgentByTheCredentialsOfItsHello)
{
    struct Case {
        const char *program;
        std::optional<uid_t> user;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"quillbrook", std::nullopt, true},
        {"quillbrook-mcp", std::nullopt, false},
        {"impostor", std::nullopt, false},
    };
    // Only the superuser can run the child as another user, so that case is added only then.
    if (geteuid() == 0)
        cases.push_back({"quillbrook", nobody, false});

    // The hello frame, made before the fork.
    const std::string body = R"({"agent":"1.0"})";
    // Built by hand so the child only has to call send; the 15-byte length fits in the last byte,
    // leaving the three high bytes zero.
    std::string hello = {0, 0, 0, static_cast<char>(body.size())};
    hello += body;

    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        FileDescriptor client(ends[0]), agentEnd(ends[1]);
        ASSERT_TRUE(passCredentials(client.get()));
        const int agentSocket = agentEnd.get();
        const std::optional<uid_t> user = c.user;
        // The "agent" sends its hello, then becomes the program under test.
        Child agent(programs.copyOfSleep(c.program), [agentSocket, user, &hello] {
            if (user && setuid(*user) != 0)
                return false;
            return send(agentSocket, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size());
        });
        ASSERT_TRUE(agent.started());
        // The parent closes its copy of the agent end, so only the child holds that socket.
        agentEnd.reset();
        const Frame frame = receiveFrame(client.get(), ContinuousClock::now() + 5s);
        EXPECT_EQ(frame.message["agent"], "1.0");
        ASSERT_TRUE(frame.credentials);
        // The credentials are those of the process that sent the hello, which is the child now
        // running the program under test.
        EXPECT_EQ(frame.credentials->pid, agent.pid());
        EXPECT_EQ(agent::AgentConfiguration::agentRequirement().isSatisfiedBy(*frame.credentials), c.accepted);
    }
}

} // namespace
} // namespace quillbrook::platform
