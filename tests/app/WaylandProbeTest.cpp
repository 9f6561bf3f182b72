// Asking a Wayland display whether a compositor answers there, before Qt connects to it: real
// sockets that answer as a compositor, as D-Bus, not at all, or are not there; and the real program
// started with such a display.

#include "startup/PlatformStart.h"
#include "startup/WaylandProbe.h"

#include "EnvironmentOf.h"
#include "support/TemporaryFolder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace quillbrook::app {
namespace {

using namespace std::chrono_literals;

// What a socket says to a client once it has read the client's first request.
enum class Behaviour {
    compositor,
    // The same answer a byte at a time.
    compositorInPieces,
    // The callback's id released before its done.
    compositorReleasingFirst,
    // The answer and then bytes that are not the probe's to read.
    compositorThenMore,
    // Accepts and says nothing, ever.
    silent,
    // Closes as soon as it has read.
    closes,
    // A D-Bus server's refusal of a client that does not authenticate, the connection left open.
    dbusRefusal,
    // wl_display.error: a compositor that refuses this client.
    displayError,
    // Bytes of no protocol, the connection left open.
    garbage,
    // The callback's done with a size no message of it has.
    wrongSize,
};

void putWord(std::vector<unsigned char> &bytes, std::uint32_t value)
{
    unsigned char word[4];
    std::memcpy(word, &value, 4);
    bytes.insert(bytes.end(), word, word + 4);
}

void putMessage(std::vector<unsigned char> &bytes, std::uint32_t object, std::uint32_t opcode,
                const std::vector<unsigned char> &arguments)
{
    putWord(bytes, object);
    putWord(bytes, std::uint32_t(8 + arguments.size()) << 16 | opcode);
    bytes.insert(bytes.end(), arguments.begin(), arguments.end());
}

// A compositor's answer to sync (callback 2): the callback's done, and the display releasing the
// callback's id, in either order.
std::vector<unsigned char> compositorAnswer(bool releaseFirst = false)
{
    std::vector<unsigned char> done;
    std::vector<unsigned char> serial;
    putWord(serial, 17);
    putMessage(done, 2, 0, serial);
    std::vector<unsigned char> release;
    std::vector<unsigned char> id;
    putWord(id, 2);
    putMessage(release, 1, 1, id);
    std::vector<unsigned char> bytes = releaseFirst ? release : done;
    const auto &second = releaseFirst ? done : release;
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

std::vector<unsigned char> displayErrorAnswer()
{
    std::vector<unsigned char> arguments;
    putWord(arguments, 1);   // the display
    putWord(arguments, 1);   // no memory
    const std::string message = "refused";
    putWord(arguments, std::uint32_t(message.size() + 1));
    arguments.insert(arguments.end(), message.begin(), message.end());
    arguments.push_back(0);
    std::vector<unsigned char> bytes;
    putMessage(bytes, 1, 0, arguments);
    return bytes;
}

// What follows a compositor's answer where the test says so.
const std::string moreBytes = "after the answer";

// The client's request as a compositor reads it: the display's sync, creating callback 2.
constexpr std::size_t syncSize = 12;

// Answers the client at `client` as `behaviour` says; the connection stays open unless it closes.
void answer(int client, Behaviour behaviour)
{
    if (behaviour == Behaviour::silent)
        return;
    unsigned char request[syncSize];
    std::size_t read = 0;
    while (read < sizeof request) {
        const ssize_t got = recv(client, request + read, sizeof request - read, 0);
        if (got <= 0)
            return;
        read += std::size_t(got);
    }
    const auto send = [client](const void *data, std::size_t size) {
        EXPECT_EQ(::send(client, data, size, MSG_NOSIGNAL), ssize_t(size));
    };
    const auto sendBytes = [&send](const std::vector<unsigned char> &bytes) { send(bytes.data(), bytes.size()); };
    switch (behaviour) {
    case Behaviour::compositor:
        sendBytes(compositorAnswer());
        break;
    case Behaviour::compositorReleasingFirst:
        sendBytes(compositorAnswer(true));
        break;
    case Behaviour::compositorThenMore: {
        std::vector<unsigned char> bytes = compositorAnswer();
        bytes.insert(bytes.end(), moreBytes.begin(), moreBytes.end());
        sendBytes(bytes);
        break;
    }
    case Behaviour::compositorInPieces:
        for (const unsigned char byte : compositorAnswer()) {
            if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1)
                break;
            std::this_thread::sleep_for(1ms);
        }
        break;
    case Behaviour::closes:
        shutdown(client, SHUT_RDWR);
        break;
    case Behaviour::dbusRefusal:
        send("REJECTED EXTERNAL\r\n", 19);
        break;
    case Behaviour::displayError:
        sendBytes(displayErrorAnswer());
        break;
    case Behaviour::garbage:
        send("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0", 24);
        break;
    case Behaviour::wrongSize: {
        std::vector<unsigned char> bytes;
        putMessage(bytes, 2, 0, {0, 0, 0, 0, 0, 0, 0, 0});
        sendBytes(bytes);
        break;
    }
    case Behaviour::silent:
        break;
    }
}

// A listening Unix socket at `path` that answers each client as `behaviour` says, on a thread of
// its own, until it goes.
class FakeDisplay {
public:
    FakeDisplay(const std::string &path, Behaviour behaviour)
        : m_behaviour(behaviour)
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
        EXPECT_EQ(listen(m_listener, 8), 0);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeDisplay()
    {
        m_stop = true;
        m_thread.join();
        for (const int client : m_clients)
            close(client);
        close(m_listener);
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0)
                continue;
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            m_clients.push_back(client);
            answer(client, m_behaviour);
        }
    }

    Behaviour m_behaviour;
    int m_listener = -1;
    std::vector<int> m_clients;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A connection to hand over: one end of a socket pair, whose other end answers as `behaviour` says
// on a thread of its own. The test's end is kept open across exec; the other end is the fake's.
class HandedOverConnection {
public:
    explicit HandedOverConnection(Behaviour behaviour)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_handed = ends[0];
        m_peer = ends[1];
        EXPECT_EQ(fcntl(m_handed, F_SETFD, 0), 0);
        m_thread = std::thread([this, behaviour] { answer(m_peer, behaviour); });
    }
    ~HandedOverConnection()
    {
        m_thread.join();
        close(m_peer);
        if (m_handed >= 0)
            close(m_handed);
    }
    int handed() const { return m_handed; }
    int peer() const { return m_peer; }
    // The handed-over end goes to another process alone.
    void closeHanded()
    {
        close(m_handed);
        m_handed = -1;
    }

private:
    int m_handed = -1;
    int m_peer = -1;
    std::thread m_thread;
};

const char *describe(WaylandAnswer answer)
{
    switch (answer) {
    case WaylandAnswer::compositor:
        return "compositor";
    case WaylandAnswer::nothing:
        return "nothing";
    case WaylandAnswer::notCompositor:
        return "not a compositor";
    }
    return "?";
}

TEST(WaylandProbe, TellsACompositorFromASocketThatIsNone)
{
    const support::TemporaryFolder folder{"wayland-probe"};
    struct Case {
        const char *name;
        std::optional<Behaviour> behaviour;
        WaylandAnswer answer;
    };
    for (const Case &c : {
             Case{"a compositor", Behaviour::compositor, WaylandAnswer::compositor},
             Case{"a compositor answering a byte at a time", Behaviour::compositorInPieces, WaylandAnswer::compositor},
             Case{"a compositor that refuses the client", Behaviour::displayError, WaylandAnswer::notCompositor},
             Case{"a D-Bus socket", Behaviour::dbusRefusal, WaylandAnswer::notCompositor},
             Case{"a socket that closes", Behaviour::closes, WaylandAnswer::notCompositor},
             Case{"a socket that stays silent", Behaviour::silent, WaylandAnswer::notCompositor},
             Case{"a socket saying bytes of no protocol", Behaviour::garbage, WaylandAnswer::notCompositor},
             Case{"no socket", std::nullopt, WaylandAnswer::nothing},
         }) {
        const std::string path = folder.file(std::string("display-") + std::to_string(int(c.behaviour.value_or(Behaviour(-1)))));
        std::unique_ptr<FakeDisplay> display;
        if (c.behaviour)
            display = std::make_unique<FakeDisplay>(path, *c.behaviour);
        // Long enough for a loaded machine; only the silent socket waits it out.
        const auto timeout = c.behaviour == Behaviour::silent ? 300ms : 20'000ms;
        EXPECT_STREQ(describe(askWaylandDisplay(path, timeout)), describe(c.answer)) << c.name;
    }
    // A socket file that nothing listens at any more.
    const std::string stale = folder.file("stale");
    {
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        close(listener);
    }
    EXPECT_STREQ(describe(askWaylandDisplay(stale, 1000ms)), describe(WaylandAnswer::nothing));
}

// A connection handed over in WAYLAND_SOCKET is asked the same; a compositor's answer is read to
// its last byte and no further, and the descriptor keeps its flags, for the client library to go
// on from there.
TEST(WaylandProbe, AsksAConnectionHandedOverAndLeavesTheRestOfItAlone)
{
    struct Case {
        const char *name;
        Behaviour behaviour;
        WaylandAnswer answer;
    };
    for (const Case &c : {
             Case{"a compositor", Behaviour::compositor, WaylandAnswer::compositor},
             Case{"a compositor answering a byte at a time", Behaviour::compositorInPieces, WaylandAnswer::compositor},
             Case{"a compositor releasing the id first", Behaviour::compositorReleasingFirst,
                  WaylandAnswer::compositor},
             Case{"a compositor saying more", Behaviour::compositorThenMore, WaylandAnswer::compositor},
             Case{"a compositor that refuses the client", Behaviour::displayError, WaylandAnswer::notCompositor},
             Case{"a D-Bus refusal", Behaviour::dbusRefusal, WaylandAnswer::notCompositor},
             Case{"garbage", Behaviour::garbage, WaylandAnswer::notCompositor},
             Case{"a message of the wrong size", Behaviour::wrongSize, WaylandAnswer::notCompositor},
             Case{"a socket that closes", Behaviour::closes, WaylandAnswer::notCompositor},
             Case{"a socket that stays silent", Behaviour::silent, WaylandAnswer::notCompositor},
         }) {
        HandedOverConnection connection(c.behaviour);
        const int flags = fcntl(connection.handed(), F_GETFL);
        const auto timeout = c.behaviour == Behaviour::silent ? 300ms : 20'000ms;
        EXPECT_STREQ(describe(askWaylandConnection(connection.handed(), timeout)), describe(c.answer)) << c.name;
        EXPECT_EQ(fcntl(connection.handed(), F_GETFL), flags) << c.name;
        if (c.behaviour != Behaviour::compositorThenMore)
            continue;
        std::string rest(moreBytes.size(), '\0');
        EXPECT_EQ(recv(connection.handed(), rest.data(), rest.size(), MSG_WAITALL), ssize_t(rest.size()));
        EXPECT_EQ(rest, moreBytes);
    }
    // The other end gone before anything was asked.
    HandedOverConnection gone(Behaviour::silent);
    shutdown(gone.peer(), SHUT_RDWR);
    EXPECT_STREQ(describe(askWaylandConnection(gone.handed(), 20'000ms)), describe(WaylandAnswer::notCompositor));
}

// Where the Wayland client library looks, and whether Qt gets there before a platform that starts.
TEST(WaylandProbe, AsksTheSocketQtWouldConnectToFirst)
{
    using Variables = std::map<std::string, std::string>;
    struct Where {
        Variables variables;
        std::optional<std::string> path;
    };
    for (const Where &c : std::vector<Where>{
             {{{"WAYLAND_DISPLAY", "bus"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, "/run/user/7/bus"},
             {{{"WAYLAND_DISPLAY", "/tmp/w/socket"}}, "/tmp/w/socket"},
             {{{"XDG_RUNTIME_DIR", "/run/user/7"}}, "/run/user/7/wayland-0"},
             // The library takes an empty name as it is, and so connects to the folder itself.
             {{{"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, std::nullopt},
             {{{"WAYLAND_DISPLAY", "wayland-1"}}, std::nullopt},
             {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "run/user/7"}}, std::nullopt},
             {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_SOCKET", "5"}},
              std::nullopt},
             // Set at all, WAYLAND_SOCKET is the only connection the library tries.
             {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_SOCKET", ""}}, std::nullopt},
         }) {
        EXPECT_EQ(waylandSocketPath(environmentOf(c.variables)), c.path) << c.path.value_or("(none)");
    }

    struct Order {
        const char *name;
        std::vector<std::string> arguments;
        Variables variables;
        bool plugin;
        bool connects;
    };
    for (const Order &c : std::vector<Order>{
             {"Qt's own order with WAYLAND_DISPLAY", {}, {{"WAYLAND_DISPLAY", "bus"}}, true, true},
             {"also beside a DISPLAY", {}, {{"WAYLAND_DISPLAY", "bus"}, {"DISPLAY", ":0"}}, true, true},
             {"a Wayland session", {}, {{"XDG_SESSION_TYPE", "wayland"}}, true, true},
             {"a session type Qt does not read so", {}, {{"XDG_SESSION_TYPE", "Wayland"}}, true, false},
             {"WAYLAND_DISPLAY set but empty", {}, {{"WAYLAND_DISPLAY", ""}}, true, true},
             {"an empty QT_QPA_PLATFORM is none", {}, {{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}}, true,
              true},
             {"an X session", {}, {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, true, false},
             {"no plugin", {}, {{"WAYLAND_DISPLAY", "bus"}}, false, false},
             {"asked for", {}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, true, true},
             {"asked for with options", {}, {{"QT_QPA_PLATFORM", "wayland-egl:foo"}}, true, true},
             {"X first with a DISPLAY", {}, {{"QT_QPA_PLATFORM", "xcb;wayland"}, {"DISPLAY", ":0"}}, true, false},
             {"X first without one", {}, {{"QT_QPA_PLATFORM", "xcb;wayland"}, {"WAYLAND_DISPLAY", "w"}}, true, true},
             {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "bus"}}, true, false},
             {"the argument wins", {"quillbrook", "-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "wayland"}}, true,
              false},
             {"the last argument wins", {"quillbrook", "-platform", "offscreen", "--platform", "wayland"}, {}, true,
              true},
         }) {
        EXPECT_EQ(qtConnectsToWayland(c.arguments, environmentOf(c.variables), c.plugin), c.connects) << c.name;
    }
}

// The display Qt's Wayland plugin finds without WAYLAND_DISPLAY, as the client library finds it:
// the connection WAYLAND_SOCKET hands over where it names an open socket (and nothing else then),
// else a socket at the default name in the runtime folder.
TEST(WaylandProbe, FindsTheDisplayTheClientLibraryConnectsTo)
{
    const support::TemporaryFolder folder{"wayland-present"};
    for (const char *name : {"runtime", "empty", "plain"})
        std::filesystem::create_directories(folder.file(name));
    const std::string runtime = folder.file("runtime");
    const FakeDisplay display(runtime + "/wayland-0", Behaviour::compositor);
    std::ofstream(folder.file("plain/wayland-0")) << "";
    int connection[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection), 0);
    int pipe[2];
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    const std::string socket = std::to_string(connection[0]);
    struct Case {
        const char *name;
        std::map<std::string, std::string> variables;
        bool present;
    };
    for (const Case &c : std::vector<Case>{
             {"the default socket", {{"XDG_RUNTIME_DIR", runtime}}, true},
             {"a socket named by its path", {{"WAYLAND_DISPLAY", runtime + "/wayland-0"}}, true},
             {"no socket in the folder", {{"XDG_RUNTIME_DIR", folder.file("empty")}}, false},
             {"a file that is no socket", {{"XDG_RUNTIME_DIR", folder.file("plain")}}, false},
             {"no runtime folder", {}, false},
             {"an empty WAYLAND_DISPLAY", {{"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", runtime}}, false},
             {"a connection handed over", {{"WAYLAND_SOCKET", socket}}, true},
             {"handed over beside a name that leads nowhere",
              {{"WAYLAND_SOCKET", socket}, {"WAYLAND_DISPLAY", "nothing"}, {"XDG_RUNTIME_DIR", folder.file("empty")}},
              true},
             {"a pipe handed over", {{"WAYLAND_SOCKET", std::to_string(pipe[0])}, {"XDG_RUNTIME_DIR", runtime}}, false},
             {"a descriptor that is not open", {{"WAYLAND_SOCKET", "999999"}, {"XDG_RUNTIME_DIR", runtime}}, false},
             {"not a number", {{"WAYLAND_SOCKET", socket + "x"}, {"XDG_RUNTIME_DIR", runtime}}, false},
             {"an empty WAYLAND_SOCKET", {{"WAYLAND_SOCKET", ""}, {"XDG_RUNTIME_DIR", runtime}}, false},
         }) {
        EXPECT_EQ(waylandDisplayPresent(environmentOf(c.variables)), c.present) << c.name;
    }
    for (const int descriptor : {connection[0], connection[1], pipe[0], pipe[1]})
        close(descriptor);
}

// hasDisplay(): the app goes on to start Qt wherever Qt would connect, also without DISPLAY and
// WAYLAND_DISPLAY, and refuses where it would not.
TEST(WaylandProbe, TheAppHasADisplayWhereverQtWouldConnect)
{
    const support::TemporaryFolder folder{"wayland-display"};
    std::filesystem::create_directories(folder.file("runtime"));
    std::filesystem::create_directories(folder.file("empty"));
    const std::string runtime = folder.file("runtime");
    const FakeDisplay display(runtime + "/wayland-0", Behaviour::compositor);
    int connection[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection), 0);
    const std::string handed = std::to_string(connection[0]);
    using Variables = std::map<std::string, std::string>;
    const Variables withSocket{{"XDG_RUNTIME_DIR", runtime}};
    const auto with = [](Variables variables, const Variables &more) {
        variables.insert(more.begin(), more.end());
        return variables;
    };
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        Variables variables;
        bool display;
    };
    for (const Case &c : std::vector<Case>{
             {"an X display", {}, {{"DISPLAY", ":0"}}, true},
             {"a Wayland display named", {}, {{"WAYLAND_DISPLAY", "wayland-1"}}, true},
             {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, true},
             {"nothing", {}, {}, false},
             {"the default socket alone: Qt picks X", {}, withSocket, false},
             {"the default socket, Wayland asked for", {}, with(withSocket, {{"QT_QPA_PLATFORM", "wayland"}}), true},
             {"the default socket, Wayland asked for on the command line", {"quillbrook", "-platform", "wayland"},
              withSocket, true},
             {"the default socket in a Wayland session", {}, with(withSocket, {{"XDG_SESSION_TYPE", "wayland"}}), true},
             {"the default socket, X after Wayland", {}, with(withSocket, {{"QT_QPA_PLATFORM", "xcb;wayland-egl"}}),
              true},
             {"the default socket, an empty platform", {},
              with(withSocket, {{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}}), true},
             {"the default socket, X asked for", {}, with(withSocket, {{"QT_QPA_PLATFORM", "xcb"}, {"XDG_SESSION_TYPE", "wayland"}}),
              false},
             {"the default socket, an empty WAYLAND_DISPLAY", {},
              with(withSocket, {{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "wayland"}}), false},
             {"no socket in the runtime folder", {},
              {{"XDG_RUNTIME_DIR", folder.file("empty")}, {"XDG_SESSION_TYPE", "wayland"}}, false},
             {"a connection handed over in a Wayland session", {},
              {{"WAYLAND_SOCKET", handed}, {"XDG_SESSION_TYPE", "wayland"}}, true},
             {"a connection handed over, Wayland asked for", {},
              {{"WAYLAND_SOCKET", handed}, {"QT_QPA_PLATFORM", "wayland"}}, true},
             {"a connection handed over, WAYLAND_DISPLAY empty", {}, {{"WAYLAND_SOCKET", handed}, {"WAYLAND_DISPLAY", ""}},
              true},
             {"a connection handed over alone: Qt picks X", {}, {{"WAYLAND_SOCKET", handed}}, false},
             {"a closed connection handed over", {},
              with(withSocket, {{"WAYLAND_SOCKET", "999999"}, {"XDG_SESSION_TYPE", "wayland"}}), false},
         }) {
        EXPECT_EQ(hasDisplay(c.arguments, environmentOf(c.variables)), c.display) << c.name;
    }
    close(connection[0]);
    close(connection[1]);
}

#ifdef QUILLBROOK_APP_PROGRAM
// A runtime folder for the program, which only its owner may enter.
std::string runtimeFolder(const support::TemporaryFolder &folder)
{
    const std::string runtime = folder.file("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    return runtime;
}

// The D-Bus socket at `path`: a real bus's where dbus-daemon is there, as on a desktop; else a
// socket refusing as D-Bus does.
class BusSocket {
public:
    explicit BusSocket(const std::string &path)
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (!daemon.isEmpty()) {
            m_bus.start(daemon, {"--session", "--nofork", "--print-address",
                                 QString::fromStdString("--address=unix:path=" + path)});
            if (m_bus.waitForReadyRead(10'000))
                return;
            m_bus.kill();
            m_bus.waitForFinished();
        }
        m_fake = std::make_unique<FakeDisplay>(path, Behaviour::dbusRefusal);
    }
    ~BusSocket()
    {
        if (m_bus.state() == QProcess::NotRunning)
            return;
        m_bus.terminate();
        m_bus.waitForFinished();
    }

private:
    QProcess m_bus;
    std::unique_ptr<FakeDisplay> m_fake;
};

// What the program did, started without any display of the test's own.
struct Outcome {
    bool ended = false;
    qint64 milliseconds = 0;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    std::string error;
    std::string output;
};

// Runs the app program with its home in `folder`, `runtime` as its runtime folder and `variables`
// on top, for 20 seconds at the most.
Outcome runProgram(const support::TemporaryFolder &folder, const std::string &runtime,
                   const std::map<std::string, std::string> &variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "LC_ALL"})
        environment.remove(name);
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(name, QString::fromStdString(folder.file(name)));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
    for (const auto &[name, value] : variables)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    QProcess program;
    program.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    program.start(QUILLBROOK_APP_PROGRAM, {});
    Outcome outcome;
    outcome.ended = program.waitForFinished(20'000);
    outcome.milliseconds = clock.elapsed();
    if (!outcome.ended) {
        program.kill();
        program.waitForFinished();
        return outcome;
    }
    outcome.status = program.exitStatus();
    outcome.code = program.exitCode();
    outcome.error = program.readAllStandardError().toStdString();
    outcome.output = program.readAllStandardOutput().toStdString();
    return outcome;
}

// The program ended in well under 10 seconds with exit status 1 and `line` alone on standard error.
void expectOneLine(const Outcome &outcome, const std::string &line, const std::string &label)
{
    if (!outcome.ended) {
        ADD_FAILURE() << label << ": still running after 20 s";
        return;
    }
    EXPECT_LT(outcome.milliseconds, 10'000) << label;
    EXPECT_EQ(outcome.status, QProcess::NormalExit) << label;
    EXPECT_EQ(outcome.code, 1) << label;
    EXPECT_EQ(outcome.error, line) << label;
    EXPECT_EQ(outcome.output, "") << label;
}
#endif

// The real program, started with WAYLAND_DISPLAY naming a socket in its runtime folder where no
// compositor answers: one line naming the display, exit status 1, in well under 10 seconds.
TEST(WaylandProbe, TheProgramSaysOneLineWhereNoCompositorAnswers)
{
#ifndef QUILLBROOK_APP_PROGRAM
    GTEST_SKIP() << "the quillbrook program is not built";
#else
    const support::TemporaryFolder folder{"wayland-program"};
    const std::string runtime = runtimeFolder(folder);
    const BusSocket bus(runtime + "/bus");
    const FakeDisplay silent(runtime + "/silent", Behaviour::silent);

    for (const char *display : {"bus", "silent"}) {
        for (const char *platform : {"", "wayland"}) {
            std::map<std::string, std::string> variables{{"WAYLAND_DISPLAY", display}};
            if (*platform)
                variables.emplace("QT_QPA_PLATFORM", platform);
            const std::string label = std::string("WAYLAND_DISPLAY=") + display + " QT_QPA_PLATFORM=" + platform;
            const std::string named =
                std::string("WAYLAND_DISPLAY=") + display + (*platform ? std::string(", QT_QPA_PLATFORM=") + platform : "");
            expectOneLine(runProgram(folder, runtime, variables),
                          "quillbrook: needs a graphical session, but cannot connect to it (" + named
                              + "); no Wayland compositor answers at " + runtime + "/" + display + "\n",
                          label);
        }
    }
#endif
}

// The real program, handed a connection in WAYLAND_SOCKET with Qt's Wayland plugin asked for, where
// no compositor answers on it: the same one line as for WAYLAND_DISPLAY, exit status 1, in well
// under 10 seconds, whatever the other end does.
TEST(WaylandProbe, TheProgramSaysOneLineWhereAConnectionHandedOverIsNoCompositor)
{
#ifndef QUILLBROOK_APP_PROGRAM
    GTEST_SKIP() << "the quillbrook program is not built";
#else
    const support::TemporaryFolder folder{"wayland-handed"};
    const std::string runtime = runtimeFolder(folder);
    const BusSocket bus(runtime + "/bus");
    const std::string start = "quillbrook: needs a graphical session, but cannot connect to it (WAYLAND_SOCKET=";
    for (const auto &[name, behaviour] : std::vector<std::pair<std::string, std::optional<Behaviour>>>{
             {"the D-Bus socket", std::nullopt},
             {"a socket that stays silent", Behaviour::silent},
             {"a socket saying bytes of no protocol", Behaviour::garbage},
             {"a socket that closes once it has read", Behaviour::closes},
             {"a compositor that refuses the client", Behaviour::displayError},
         }) {
        std::unique_ptr<HandedOverConnection> pair;
        int handed = -1;
        if (behaviour) {
            pair = std::make_unique<HandedOverConnection>(*behaviour);
            handed = pair->handed();
        } else {
            handed = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, (runtime + "/bus").c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(connect(handed, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        }
        const std::string number = std::to_string(handed);
        const Outcome outcome =
            runProgram(folder, runtime, {{"WAYLAND_SOCKET", number}, {"QT_QPA_PLATFORM", "wayland"}});
        if (pair)
            pair->closeHanded();
        else
            close(handed);
        expectOneLine(outcome,
                      start + number + ", QT_QPA_PLATFORM=wayland); no Wayland compositor answers on the connection "
                                       "handed over in WAYLAND_SOCKET\n",
                      name);
    }
#endif
}

// Without WAYLAND_DISPLAY, Qt connects to the default socket "wayland-0" in the runtime folder where
// it picks Wayland (QT_QPA_PLATFORM, or a Wayland session): so does the program, and where that socket
// is no compositor it says so in one line. Where Qt picks X alone without a DISPLAY, or the client
// library would not find the socket, the program still says that there is no display.
TEST(WaylandProbe, TheProgramGoesToTheDefaultSocketWhereQtWould)
{
#ifndef QUILLBROOK_APP_PROGRAM
    GTEST_SKIP() << "the quillbrook program is not built";
#else
    const support::TemporaryFolder folder{"wayland-default"};
    const std::string runtime = runtimeFolder(folder);
    const FakeDisplay bus(runtime + "/wayland-0", Behaviour::dbusRefusal);
    // A connection handed over to the program: one end of a pair, kept open across exec.
    int connection[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, connection), 0);
    const std::string noDisplay = "quillbrook: needs a graphical session, and neither DISPLAY nor WAYLAND_DISPLAY "
                                  "is set\n";
    const std::string noCompositor = "; no Wayland compositor answers at " + runtime + "/wayland-0\n";
    const std::string start = "quillbrook: needs a graphical session, but cannot connect to it";
    struct Case {
        std::map<std::string, std::string> variables;
        std::string error;
    };
    for (const Case &c : std::vector<Case>{
             {{{"XDG_SESSION_TYPE", "wayland"}}, start + noCompositor},
             {{{"QT_QPA_PLATFORM", "wayland"}}, start + " (QT_QPA_PLATFORM=wayland)" + noCompositor},
             {{{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}}, start + noCompositor},
             {{{"QT_QPA_PLATFORM", "xcb;wayland"}}, start + " (QT_QPA_PLATFORM=xcb;wayland)" + noCompositor},
             {{}, noDisplay},
             {{{"XDG_SESSION_TYPE", "x11"}}, noDisplay},
             {{{"QT_QPA_PLATFORM", "xcb"}, {"XDG_SESSION_TYPE", "wayland"}}, noDisplay},
             {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "wayland"}}, noDisplay},
             {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", "runtime"}}, noDisplay},
             // Qt 6 picks X alone then: the handed-over connection is not used.
             {{{"WAYLAND_SOCKET", std::to_string(connection[0])}}, noDisplay},
         }) {
        std::string label;
        for (const auto &[name, value] : c.variables)
            label += name + "=" + value + " ";
        const Outcome outcome = runProgram(folder, runtime, c.variables);
        if (!outcome.ended) {
            ADD_FAILURE() << label << ": still running after 20 s";
            continue;
        }
        EXPECT_EQ(outcome.status, QProcess::NormalExit) << label;
        EXPECT_EQ(outcome.code, 1) << label;
        EXPECT_EQ(outcome.error, c.error) << label;
    }
    close(connection[0]);
    close(connection[1]);
#endif
}

} // namespace
} // namespace quillbrook::app
