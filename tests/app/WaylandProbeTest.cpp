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

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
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
    // Accepts and says nothing, ever.
    silent,
    // Closes as soon as it has read.
    closes,
    // A D-Bus server's refusal of a client that does not authenticate, the connection left open.
    dbusRefusal,
    // wl_display.error: a compositor that refuses this client.
    displayError,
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

// A compositor's answer to get_registry (object 2) and sync (callback 3): two globals, the
// callback's done, and the display releasing the callback's id.
std::vector<unsigned char> compositorAnswer()
{
    std::vector<unsigned char> bytes;
    std::uint32_t name = 1;
    for (const std::string interface : {"wl_compositor", "wl_shm"}) {
        std::vector<unsigned char> arguments;
        putWord(arguments, name++);
        putWord(arguments, std::uint32_t(interface.size() + 1));
        arguments.insert(arguments.end(), interface.begin(), interface.end());
        arguments.resize(arguments.size() + 4 - interface.size() % 4, 0);
        putWord(arguments, 4);
        putMessage(bytes, 2, 0, arguments);
    }
    std::vector<unsigned char> serial;
    putWord(serial, 17);
    putMessage(bytes, 3, 0, serial);
    std::vector<unsigned char> id;
    putWord(id, 3);
    putMessage(bytes, 1, 1, id);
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
            answer(client);
        }
    }

    void answer(int client)
    {
        if (m_behaviour == Behaviour::silent)
            return;
        unsigned char request[24];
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
        switch (m_behaviour) {
        case Behaviour::compositor: {
            const auto bytes = compositorAnswer();
            send(bytes.data(), bytes.size());
            break;
        }
        case Behaviour::compositorInPieces:
            // The client may hang up once it has the callback's done, before the rest.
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
        case Behaviour::displayError: {
            const auto bytes = displayErrorAnswer();
            send(bytes.data(), bytes.size());
            break;
        }
        case Behaviour::silent:
            break;
        }
    }

    Behaviour m_behaviour;
    int m_listener = -1;
    std::vector<int> m_clients;
    std::atomic<bool> m_stop = false;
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
             {{{"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, "/run/user/7/wayland-0"},
             {{{"WAYLAND_DISPLAY", "wayland-1"}}, std::nullopt},
             {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_SOCKET", "5"}},
              std::nullopt},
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

// The real program, started with WAYLAND_DISPLAY naming a socket in its runtime folder where no
// compositor answers: one line naming the display, exit status 1, in well under 10 seconds.
TEST(WaylandProbe, TheProgramSaysOneLineWhereNoCompositorAnswers)
{
#ifndef QUILLBROOK_APP_PROGRAM
    GTEST_SKIP() << "the quillbrook program is not built";
#else
    const support::TemporaryFolder folder{"wayland-program"};
    const std::string runtime = folder.file("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // The D-Bus socket of a real bus where there is one, as on a desktop; else a socket refusing
    // as D-Bus does.
    std::unique_ptr<QProcess> bus;
    std::unique_ptr<FakeDisplay> fakeBus;
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (!daemon.isEmpty()) {
        bus = std::make_unique<QProcess>();
        bus->start(daemon, {"--session", "--nofork", "--print-address",
                            QString::fromStdString("--address=unix:path=" + runtime + "/bus")});
        if (!bus->waitForReadyRead(10'000)) {
            bus->kill();
            bus->waitForFinished();
            bus.reset();
        }
    }
    if (!bus)
        fakeBus = std::make_unique<FakeDisplay>(runtime + "/bus", Behaviour::dbusRefusal);
    const FakeDisplay silent(runtime + "/silent", Behaviour::silent);

    for (const char *display : {"bus", "silent"}) {
        for (const char *platform : {"", "wayland"}) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_SOCKET", "XDG_SESSION_TYPE", "LC_ALL"})
                environment.remove(name);
            for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
                environment.insert(name, QString::fromStdString(folder.file(name)));
            environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
            environment.insert("WAYLAND_DISPLAY", display);
            if (*platform)
                environment.insert("QT_QPA_PLATFORM", platform);
            const std::string label = std::string("WAYLAND_DISPLAY=") + display + " QT_QPA_PLATFORM=" + platform;
            QProcess program;
            program.setProcessEnvironment(environment);
            QElapsedTimer clock;
            clock.start();
            program.start(QUILLBROOK_APP_PROGRAM, {});
            if (!program.waitForFinished(20'000)) {
                program.kill();
                program.waitForFinished();
                ADD_FAILURE() << label << ": still running after 20 s";
                continue;
            }
            EXPECT_LT(clock.elapsed(), 10'000) << label;
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << label;
            EXPECT_EQ(program.exitCode(), 1) << label;
            const std::string variables =
                std::string("WAYLAND_DISPLAY=") + display + (*platform ? std::string(", QT_QPA_PLATFORM=") + platform : "");
            EXPECT_EQ(program.readAllStandardError().toStdString(),
                      "quillbrook: needs a graphical session, but cannot connect to it (" + variables
                          + "); no Wayland compositor answers at " + runtime + "/" + display + "\n")
                << label;
            EXPECT_EQ(program.readAllStandardOutput().toStdString(), "") << label;
        }
    }
    if (bus) {
        bus->terminate();
        bus->waitForFinished();
    }
#endif
}

} // namespace
} // namespace quillbrook::app
