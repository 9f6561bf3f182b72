// How quillbrook-mcp names its client from the process that started it.

#include "AgentHarness.h"

#include "agent/ClientName.h"
#include "platform/ProcessTable.h"

#include <fstream>

namespace quillbrook::agenttest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The cases show that the name comes from the outermost path component ending exactly in lowercase
// ".app", with that suffix dropped. Repeated slashes and relative paths are accepted. An uppercase
// or longer suffix, a path with no such component, and the empty path all give no name.
TEST(ClientNameTest, AppNameIsTheOutermostComponentEndingInDotApp)
{
    struct Case {
        std::string path;
        std::optional<std::string> app;
    };
    const std::vector<Case> cases = {
        {"/Applications/Claude.app/Contents/MacOS/Claude", "Claude"},
        {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner", "Outer"},
        {"/opt/Visual Studio Code.app/code", "Visual Studio Code"},
        {"/usr/local/bin/node", std::nullopt},
        {"/opt/Claude.APP/claude", std::nullopt},
        {"/opt/Claude.apps/claude", std::nullopt},
        {"//Double//Slash.app//x", "Slash"},
        {"relative/Zed.app", "Zed"},
        {"", std::nullopt},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(agent::appName(test.path), test.app);
    }
}

// The first process whose parent is `parent`, once there is one.
pid_t childOf(pid_t parent)
{
    // Scans /proc every 10 ms until some process reports `parent` as its parent, and throws once
    // failSafe has passed. If there are several children, the first one listed by the directory
    // iterator wins.
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto &entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            // Only all-digit entries are process IDs, so entries such as "self" are skipped.
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::stoi(name);
            const auto status = platform::processStatus(pid);
            // A process whose status cannot be read gives an empty result and is passed over.
            if (status && status->parent == parent)
                return pid;
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("no child appeared");
}

// `pid` once it runs `program` (a child runs the test's own program until its exec).
pid_t running(pid_t pid, const fs::path &program)
{
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    // Polls every 5 ms, because just after the fork the child's executable path is still the test
    // program's.
    while (platform::executablePath(pid) != program.string()) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the child did not start " + program.string());
        std::this_thread::sleep_for(5ms);
    }
    return pid;
}

TEST(ClientNameTest, CappedNamesEndAtACharacterWithinTheCap)
{
    // 200 copies of one two-byte character, so every character boundary falls on an even byte
    // offset.
    const std::string umlauts = [] {
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += "\xC3\xA4"; // 400 bytes
        return text;
    }();
    struct Case {
        std::string name;
        std::string expected;
    };
    // With "a" in front, the characters sit at bytes 2–3, 4–5, and so on, so the last one that
    // fits ends at byte 255. That leaves 1 + 254 bytes. Without the prefix, byte 256 closes a
    // character, so exactly 256 bytes are kept.
    const std::vector<Case> cases = {
        {"Claude", "Claude"},
        {std::string(256, 'x'), std::string(256, 'x')},
        {std::string(700000, 'x'), std::string(256, 'x')},
        {"a" + umlauts, "a" + umlauts.substr(0, 254)}, // the 256th byte would split a character
        {umlauts, umlauts.substr(0, 256)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        EXPECT_EQ(agent::cappedClientName(c.name), c.expected);
    }
}

TEST(ClientNameTest, TheParentsAppOrItsNameWithTheFirstAppAmongItsAncestors)
{
    TestWorld world;
    const fs::path sleepInApp = world.copyProgram("/bin/sleep", "Claude.app/Contents/MacOS", "Claude");
    const fs::path node = world.copyProgram("/bin/sleep", "bin", "node");
    const fs::path terminal = world.copyProgram("/bin/sh", "Terminal.app/Contents/MacOS", "Terminal");

    {
        Process::Options options;
        options.arguments = {sleepInApp.string(), "60"};
        Process app(options);
        // Waiting for the exec makes clientName see the copied program rather than the test
        // binary.
        EXPECT_EQ(agent::clientName(running(app.pid(), sleepInApp)), "Claude");
    }
    {
        Process::Options options;
        options.arguments = {node.string(), "60"};
        Process plain(options);
        EXPECT_EQ(agent::clientName(running(plain.pid(), node)), "node");
    }
    {
        Process::Options options;
        // The shell execs nothing itself; it runs node as its child and then exits with node's
        // status.
        options.arguments = {terminal.string(), "-c", "\"$0\" 60; exit $?", node.string()};
        Process shell(options);
        // The node child of the shell is named after its own program, followed by the first app
        // found among its ancestors.
        EXPECT_EQ(agent::clientName(running(childOf(running(shell.pid(), terminal)), node)), "node (Terminal)");
    }
    {
        Process::Options options;
        options.arguments = {node.string(), "0"};
        Process gone(options);
        const pid_t pid = gone.pid();
        // Once the process has ended and been waited for, its pid names nothing, so clientName
        // falls back to "pid N".
        ASSERT_TRUE(gone.wait().has_value());
        EXPECT_EQ(agent::clientName(pid), "pid " + std::to_string(pid));
    }
}

} // namespace
} // namespace quillbrook::agenttest
