// The app's side of the agent's protocol, for tests: asks the agent one thing through AgentClient
// and prints the answer as one line of JSON (null when there is none). Tests run it under the
// name "quillbrook", the only program besides quillbrook-mcp that the agent serves.
//
//   quillbrook ping | status | quit
//   quillbrook fake-agent SOCKET
//   quillbrook vanishing-agent SOCKET NEXT
//   quillbrook hold COUNT
//   quillbrook serve LENGTH
//   quillbrook serve-as NAME
//   quillbrook silent-agent SOCKET
//
// fake-agent plays an agent that answers its first connection (a ping) properly and then closes
// every later one before its hello, as an agent does that goes away between a client's ping and
// its hand-over. Prints "ready" once it listens. vanishing-agent does the same but, at the second
// connection, moves the socket file NEXT (the next agent's, listening already) to SOCKET, then
// closes that connection and exits: as an agent does that is replaced by the next one, which
// takes the place the moment it goes.
//
// hold opens COUNT connections to the agent and keeps them silent until its standard input ends,
// as a client does that connects and never asks anything; prints "held" once they are open.
//
// serve hands its standard streams to the agent as a session of a client whose name is LENGTH
// times "x" (serve-as: NAME), and waits while the session lasts.
//
// silent-agent plays an agent that accepts every connection and never says a word, as a hung or
// overloaded one does. Prints "ready" once it listens.

#include "platform/AgentSocket.h"
#include "platform/Frames.h"
#include "agent/AgentClient.h"
#include "agent/AgentConfiguration.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Listens as the agent at `path` and tells the test that it does.
auto announcedListener(const std::string &path)
{
    auto listener = quillbrook::platform::listenAsAgent(path);
    if (listener) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    return listener;
}

// `next`: the socket file of the agent that replaces this one at the hand-over (vanishing-agent).
int fakeAgent(const std::string &path, const char *next)
{
    using namespace quillbrook::platform;
    auto listener = announcedListener(path);
    if (!listener)
        return 1;
    for (int connection = 0;; ++connection) {
        FileDescriptor peer = acceptConnection(listener->socket.get());
        if (connection > 0 && next)
            return std::rename(next, path.c_str()) == 0 ? 0 : 1;
        if (connection > 0)
            continue;
        try {
            sendFrame(peer.get(), {{"agent", "1.0"}});
            receiveFrame(peer.get());
            sendFrame(peer.get(), {{"reply", "1.0"}});
        } catch (const std::exception &) {
        }
    }
}

int silentAgent(const std::string &path)
{
    using namespace quillbrook::platform;
    auto listener = announcedListener(path);
    if (!listener)
        return 1;
    std::vector<FileDescriptor> held;
    for (;;)
        held.push_back(acceptConnection(listener->socket.get()));
}

int serveAs(const std::string &client)
{
    return quillbrook::agent::AgentClient::serve(client, false) == quillbrook::agent::AgentClient::Served::ended ? 0
                                                                                                                : 1;
}

int hold(int count)
{
    using namespace quillbrook::platform;
    const std::string path = agentSocketPath(quillbrook::agent::AgentConfiguration::machServiceName, false);
    std::vector<FileDescriptor> held;
    for (int i = 0; i < count; ++i)
        held.push_back(connectToAgent(path, false));
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "fake-agent")
        return fakeAgent(argv[2], nullptr);
    if (argc == 4 && std::string_view(argv[1]) == "vanishing-agent")
        return fakeAgent(argv[2], argv[3]);
    if (argc == 3 && std::string_view(argv[1]) == "hold")
        return hold(std::stoi(argv[2]));
    if (argc == 3 && std::string_view(argv[1]) == "silent-agent")
        return silentAgent(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "serve")
        return serveAs(std::string(std::stoul(argv[2]), 'x'));
    if (argc == 3 && std::string_view(argv[1]) == "serve-as")
        return serveAs(argv[2]);
    using namespace std::chrono_literals;
    using quillbrook::agent::AgentClient;
    using nlohmann::json;

    if (argc != 2) {
        std::fputs("usage: quillbrook ping | status | quit\n", stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    json answer;
    if (command == "ping") {
        if (const auto version = AgentClient::ping(5s))
            answer = *version;
    } else if (command == "status") {
        if (const auto status = AgentClient::status(5s))
            answer = json::parse(status->encode());
    } else if (command == "quit") {
        if (const auto quit = AgentClient::quitIfIdle(5s))
            answer = *quit;
    } else {
        std::fputs("usage: quillbrook ping | status | quit\n", stderr);
        return 2;
    }
    std::printf("%s\n", answer.dump().c_str());
    return 0;
}
