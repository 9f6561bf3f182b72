// Creating the application where Qt can start no platform: one line and exit status 1, never
// Qt's abort, whatever the libraries below Qt wrote; where it can, what Qt and the libraries said is
// passed on in its order.

#include "startup/PlatformStart.h"

#include "EnvironmentOf.h"
#include "support/TemporaryFolder.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace quillbrook::app {
namespace {

TEST(PlatformStartTest, TheLineNamesTheDisplayVariablesAndThePackageWaylandNeeds)
{
    struct Case {
        const char *name;
        std::map<std::string, std::string> variables;
        bool waylandPlugin;
        std::string line;
    };
    const std::string start = "quillbrook: needs a graphical session, but cannot connect to it";
    const std::string hint = "; Qt's Wayland plugin is missing: install qt6-wayland";
    // A connection handed over to Qt's Wayland plugin, which is a Wayland display as well.
    int connection[2];
    // The socket pair gives a live Unix socket descriptor, so WAYLAND_SOCKET can name an open
    // connection, as a session hands one over.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection), 0);
    const std::string handed = std::to_string(connection[0]);
    const std::vector<Case> cases = {
        {"an X display", {{"DISPLAY", ":99999"}}, false, start + " (DISPLAY=:99999)\n"},
        {"Wayland without its plugin", {{"WAYLAND_DISPLAY", "wayland-0"}}, false,
         start + " (WAYLAND_DISPLAY=wayland-0)" + hint + "\n"},
        {"Wayland with its plugin", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, start + " (WAYLAND_DISPLAY=wayland-0)\n"},
        {"both and a platform", {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "w"}, {"QT_QPA_PLATFORM", "wayland"}}, true,
         start + " (DISPLAY=:1, WAYLAND_DISPLAY=w, QT_QPA_PLATFORM=wayland)\n"},
        {"empty variables count as unset",
         {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}},
         false,
         start + " (QT_QPA_PLATFORM=xcb)\n"},
        {"control characters stay off the terminal", {{"DISPLAY", ":0\n\x1b]0;title\x07"}}, false,
         start + " (DISPLAY=:0??]0;title?)\n"},
        {"nothing at all", {}, false, start + "\n"},
        {"a Wayland connection handed over without the plugin", {{"WAYLAND_SOCKET", handed}}, false,
         start + " (WAYLAND_SOCKET=" + handed + ")" + hint + "\n"},
        {"a Wayland connection handed over with the plugin", {{"WAYLAND_SOCKET", handed}}, true,
         start + " (WAYLAND_SOCKET=" + handed + ")\n"},
        {"a closed descriptor is no Wayland display", {{"WAYLAND_SOCKET", "999999"}}, false,
         start + " (WAYLAND_SOCKET=999999)\n"},
    };
    for (const Case &c : cases) {
        // The case name is attached to any failure inside this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(noPlatformLine(environmentOf(c.variables), c.waylandPlugin), c.line);
    }
    // Both ends stay open until every case has run, because the handed-over cases need descriptor
    // connection[0] to be a live socket.
    close(connection[0]);
    close(connection[1]);
}

TEST(PlatformStartTest, TheWaylandPluginIsLookedForWhereQtLooks)
{
    const support::TemporaryFolder folder{"platform-start"};
    const std::filesystem::path plugins = folder.path() / "plugins" / "platforms";
    const std::filesystem::path direct = folder.path() / "direct";
    std::filesystem::create_directories(plugins);
    std::filesystem::create_directories(direct);
    // An X plugin alone: the extra folders must give the same answer as Qt's own folder, whatever
    // that folder holds.
    std::ofstream(plugins / "libqxcb.so") << "";
    // Folders without it add nothing to what Qt's own folder holds.
    EXPECT_EQ(waylandPluginInstalled(environmentOf({{"QT_PLUGIN_PATH", (folder.path() / "plugins").string()},
                                                    {"QT_QPA_PLATFORM_PLUGIN_PATH", direct.string()}})),
              waylandPluginInstalled(environmentOf({})));

    // QT_PLUGIN_PATH is a colon-separated list whose entries are searched in their "platforms"
    // subfolder; the nonexistent first entry must not stop the search.
    std::ofstream(plugins / "libqwayland-generic.so") << "";
    EXPECT_TRUE(waylandPluginInstalled(
        environmentOf({{"QT_PLUGIN_PATH", "/nonexistent:" + (folder.path() / "plugins").string()}})));
    // QT_QPA_PLATFORM_PLUGIN_PATH names the plugin folder itself, and the EGL variant counts as
    // the plugin too.
    std::ofstream(direct / "libqwayland-egl.so") << "";
    EXPECT_TRUE(waylandPluginInstalled(environmentOf({{"QT_QPA_PLATFORM_PLUGIN_PATH", direct.string()}})));
}

TEST(PlatformStartTest, NoPlatformEndsTheProcessWithOneLineAndStatusOne)
{
    // What Qt and the libraries below it say on the way to giving up. The Wayland client library
    // writes straight to standard error when XDG_RUNTIME_DIR is missing, before Qt tries X.
    struct Case {
        const char *name;
        std::function<void()> before;
    };
    // Output reaches standard error three ways: through Qt's message handler, through stdio's
    // buffer and straight to descriptor 2. The child must hold back all three.
    const std::vector<Case> cases = {
        {"Qt's own warning", [] { qWarning("could not connect to display :99999"); }},
        {"the Wayland client library through stdio",
         [] {
             std::fputs("error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n", stderr);
             qWarning("Failed to create wayland connection");
         }},
        {"a library writing to the descriptor",
         [] {
             const std::string line = "xcb: could not open display\n";
             EXPECT_EQ(write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
         }},
    };
    const auto environment = environmentOf({{"DISPLAY", ":99999"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EXIT runs this in a child process and matches its whole standard error, so the
        // anchored pattern allows the one line and nothing else.
        EXPECT_EXIT(createApplicationOrExit(
                        [&] {
                            c.before();
                            // This is the text Qt gives when no platform plugin can start. It must
                            // end as the line and exit status 1, not as Qt's abort.
                            qFatal("This application failed to start because no Qt platform plugin could be "
                                   "initialized. Reinstalling the application may fix this problem.");
                        },
                        {}, environment),
                    testing::ExitedWithCode(1),
                    "^quillbrook: needs a graphical session, but cannot connect to it \\(DISPLAY=:99999\\)\n$");
    }
}

// `text` as a pattern of death tests that matches it alone.
std::string literally(const std::string &text)
{
    // Each regular-expression metacharacter gets a backslash, e.g. "die?" becomes "die\?", so the
    // word matches only itself.
    std::string pattern;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Qt's Wayland plugin ends the process itself (_exit, status 1) right after saying that its
// connection broke or failed, while the application is still being created: its word and what the
// libraries wrote before it reach standard error all the same, in their order, and so does what
// follows.
TEST(PlatformStartTest, WhatWasSaidBeforeQtsWaylandPluginEndsTheProcessIsPassedOn)
{
    const auto environment = environmentOf({{"DISPLAY", ":0"}});
    // Each word is copied into a std::string so the lambda can pass it to qWarning and the pattern
    // can be built from it.
    for (const std::string word : {"The Wayland connection broke. Did the Wayland compositor die?",
                             "The Wayland connection experienced a fatal error: Protocol error"}) {
        SCOPED_TRACE(word);
        EXPECT_EXIT(createApplicationOrExit(
                        [&] {
                            const std::string line = "wl_display@1: error 1: invalid object 7\n";
                            EXPECT_EQ(write(STDERR_FILENO, line.data(), line.size()), ssize_t(line.size()));
                            qWarning("a warning before");
                            qWarning("%s", word.c_str());
                            qWarning("a warning after");
                            // _exit skips exit handlers and stdio flushing, so the pattern holds
                            // only if everything was written out before this point.
                            _exit(1);
                        },
                        {}, environment),
                    testing::ExitedWithCode(1),
                    "^wl_display@1: error 1: invalid object 7\na warning before\n"
                        + literally(word)
                        + "\na warning after\n$");
    }
}

// A global, because a Qt message handler is a plain function pointer and cannot capture.
std::vector<std::string> received;

void record(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    // A message without a category is recorded as an empty category. qWarning uses the category
    // "default".
    received.push_back(std::string(context.category ? context.category : "") + ": " + text.toStdString());
}

TEST(PlatformStartTest, WhatQtSaysOnAStartThatWorksIsPassedOnAfterwards)
{
    received.clear();
    const QtMessageHandler before = qInstallMessageHandler(record);
    // The value 99 stays unless the lambda runs; the lambda stores how many messages the handler
    // had received by then.
    std::size_t duringCreation = 99;
    createApplicationOrExit(
        [&] {
            qWarning("a warning while the platform starts");
            duringCreation = received.size();
        },
        {}, environmentOf({{"DISPLAY", ":0"}}));
    qWarning("after");
    qInstallMessageHandler(before);
    // 0 means the warning had not reached the handler during creation. The full list shows it
    // arrived afterwards, ahead of "after".
    EXPECT_EQ(duringCreation, 0u);
    EXPECT_EQ(received, (std::vector<std::string>{"default: a warning while the platform starts", "default: after"}));
}

// Writes Qt's messages to standard error as the default handler does, marked.
void writeMarked(QtMsgType, const QMessageLogContext &, const QString &text)
{
    // The "qt: " mark tells Qt's messages apart from library output in the captured file.
    std::fprintf(stderr, "qt: %s\n", text.toUtf8().constData());
}

TEST(PlatformStartTest, WhatTheLibrariesWroteOnAStartThatWorksFollowsInItsOrder)
{
    const support::TemporaryFolder folder{"platform-start"};
    const std::string path = (folder.path() / "stderr").string();
    const int capture = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(capture, 0);
    // Flushing first sends output already buffered to the real standard error instead of the
    // capture file.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    // Descriptor 2 now points to the file, so stdio writes and raw writes both land there.
    ASSERT_GE(dup2(capture, STDERR_FILENO), 0);
    const QtMessageHandler before = qInstallMessageHandler(writeMarked);
    off_t duringCreation = -1;
    createApplicationOrExit(
        [&] {
            std::fputs("error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n", stderr);
            qWarning("Failed to create wayland connection");
            const std::string line = "a library's line\n";
            EXPECT_EQ(write(STDERR_FILENO, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            // The end offset is the file size; 0 means nothing was written to standard error while
            // the application was created.
            duringCreation = lseek(capture, 0, SEEK_END);
        },
        {}, environmentOf({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}));
    std::fputs("after\n", stderr);
    qInstallMessageHandler(before);
    // The flush moves "after" out of stdio's buffer into the file before descriptor 2 is restored.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(capture);

    EXPECT_EQ(duringCreation, 0);
    std::ifstream file(path);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The three routes keep the order of their calls, and all of it comes before "after".
    EXPECT_EQ(written, "error: XDG_RUNTIME_DIR is invalid or not set in the environment.\n"
                       "qt: Failed to create wayland connection\n"
                       "a library's line\n"
                       "after\n");
}

} // namespace
} // namespace quillbrook::app
