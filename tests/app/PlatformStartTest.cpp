// Creating the application where Qt can start no platform: one line and exit status 1, never
// Qt's abort; where it can, Qt's messages are passed on.

#include "startup/PlatformStart.h"

#include "support/TemporaryFolder.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook::app {
namespace {

EnvironmentReader environmentOf(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char *name) -> std::optional<std::string> {
        if (const auto found = variables.find(name); found != variables.end())
            return found->second;
        return std::nullopt;
    };
}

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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(noPlatformLine(environmentOf(c.variables), c.waylandPlugin), c.line);
    }
}

TEST(PlatformStartTest, TheWaylandPluginIsLookedForWhereQtLooks)
{
    const support::TemporaryFolder folder{"platform-start"};
    const std::filesystem::path plugins = folder.path() / "plugins" / "platforms";
    const std::filesystem::path direct = folder.path() / "direct";
    std::filesystem::create_directories(plugins);
    std::filesystem::create_directories(direct);
    std::ofstream(plugins / "libqxcb.so") << "";
    // Folders without it add nothing to what Qt's own folder holds.
    EXPECT_EQ(waylandPluginInstalled(environmentOf({{"QT_PLUGIN_PATH", (folder.path() / "plugins").string()},
                                                    {"QT_QPA_PLATFORM_PLUGIN_PATH", direct.string()}})),
              waylandPluginInstalled(environmentOf({})));

    std::ofstream(plugins / "libqwayland-generic.so") << "";
    EXPECT_TRUE(waylandPluginInstalled(
        environmentOf({{"QT_PLUGIN_PATH", "/nonexistent:" + (folder.path() / "plugins").string()}})));
    std::ofstream(direct / "libqwayland-egl.so") << "";
    EXPECT_TRUE(waylandPluginInstalled(environmentOf({{"QT_QPA_PLATFORM_PLUGIN_PATH", direct.string()}})));
}

TEST(PlatformStartTest, NoPlatformEndsTheProcessWithOneLineAndStatusOne)
{
    const auto environment = environmentOf({{"DISPLAY", ":99999"}});
    EXPECT_EXIT(createApplicationOrExit(
                    [] {
                        // What Qt says on the way to giving up.
                        qWarning("could not connect to display :99999");
                        qFatal("This application failed to start because no Qt platform plugin could be initialized. "
                               "Reinstalling the application may fix this problem.");
                    },
                    environment),
                testing::ExitedWithCode(1),
                "^quillbrook: needs a graphical session, but cannot connect to it \\(DISPLAY=:99999\\)\n$");
}

std::vector<std::string> received;

void record(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    received.push_back(std::string(context.category ? context.category : "") + ": " + text.toStdString());
}

TEST(PlatformStartTest, WhatQtSaysOnAStartThatWorksIsPassedOnAfterwards)
{
    received.clear();
    const QtMessageHandler before = qInstallMessageHandler(record);
    std::size_t duringCreation = 99;
    createApplicationOrExit(
        [&] {
            qWarning("a warning while the platform starts");
            duringCreation = received.size();
        },
        environmentOf({{"DISPLAY", ":0"}}));
    qWarning("after");
    qInstallMessageHandler(before);
    EXPECT_EQ(duringCreation, 0u);
    EXPECT_EQ(received, (std::vector<std::string>{"default: a warning while the platform starts", "default: after"}));
}

} // namespace
} // namespace quillbrook::app
