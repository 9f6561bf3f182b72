// How quillbrook-mcp names its client on Linux, over process trees as MCP client apps make them,
// written as /proc-like fixtures with the files and desktop entries they name.

#include "agent/ClientName.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace quillbrook::agent {
namespace {

namespace fs = std::filesystem;

struct FixtureProcess {
    pid_t pid;
    pid_t parent;
    std::string exe; // as /proc/PID/exe shows it
    std::vector<std::string> arguments;
    std::vector<std::string> environment = {};
    std::string cwd = "/home/u";
};

// The desktop, its installed apps and the programs that every tree below shares.
class ProcessTrees : public ::testing::Test {
protected:
    ProcessTrees()
    {
        for (const char *program :
             {"/usr/bin/konsole", "/usr/bin/bash", "/usr/bin/node", "/usr/bin/python3.11", "/usr/bin/bwrap",
              "/usr/share/code/code", "/home/u/Applications/Cursor-1.7.2-x86_64.AppImage",
              "/tmp/.mount_CursorXq3/usr/share/cursor/cursor", "/home/u/Applications/LM-Studio-0.3.30-x64.AppImage",
              "/tmp/.mount_LM-StuA1b/lm-studio", "/home/u/.local/zed.app/libexec/zed-editor",
              "/usr/local/lib/node_modules/@openai/codex/vendor/x86_64-unknown-linux-musl/codex/codex",
              "/home/u/project/client.py",
              "/usr/local/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe",
              "/home/u/.local/share/claude/versions/2.0.50"})
            write(program, "");
        link("/usr/bin/code", "../share/code/code");
        link("/usr/bin/python3", "python3.11");
        link("/home/u/.local/bin/claude", "../share/claude/versions/2.0.50");

        write("/usr/local/lib/node_modules/@anthropic-ai/claude-code/cli.js", "");
        write("/usr/local/lib/node_modules/@anthropic-ai/claude-code/package.json",
              R"({"name": "@anthropic-ai/claude-code", "bin": {"claude": "cli.js"}})");
        link("/usr/local/bin/claude", "../lib/node_modules/@anthropic-ai/claude-code/cli.js");
        write("/usr/local/lib/node_modules/@google/gemini-cli/dist/index.js", "");
        write("/usr/local/lib/node_modules/@google/gemini-cli/dist/package.json", R"({"type": "module"})");
        write("/usr/local/lib/node_modules/@google/gemini-cli/package.json",
              R"({"name": "@google/gemini-cli", "bin": {"gemini": "dist/index.js"}})");
        link("/usr/local/bin/gemini", "../lib/node_modules/@google/gemini-cli/dist/index.js");
        write("/usr/local/lib/node_modules/@openai/codex/bin/codex.js", "");
        write("/usr/local/lib/node_modules/@openai/codex/package.json",
              R"({"name": "@openai/codex", "bin": {"codex": "bin/codex.js"}})");
        link("/usr/local/bin/codex", "../lib/node_modules/@openai/codex/bin/codex.js");
        write("/home/u/server/main.mjs", "");
        write("/home/u/server/package.json", R"({"name": "@me/finance-agent"})");

        const std::string system = "/usr/share/applications/";
        const std::string user = "/home/u/.local/share/applications/";
        entry(system + "org.kde.konsole.desktop", "Konsole", "konsole");
        entry(system + "code.desktop", "Visual Studio Code", "/usr/share/code/code %F");
        entry(system + "code-url-handler.desktop", "Visual Studio Code - URL Handler",
              "/usr/share/code/code --open-url %U", "NoDisplay=true\n");
        entry(user + "cursor.desktop", "Cursor",
              "\"/home/u/Applications/Cursor-1.7.2-x86_64.AppImage\" --no-sandbox %U");
        entry(user + "lm-studio.desktop", "LM Studio",
              "env APPIMAGELAUNCHER_DISABLE=1 /home/u/Applications/LM-Studio-0.3.30-x64.AppImage");
        entry(user + "dev.zed.Zed.desktop", "Zed", "/home/u/.local/zed.app/libexec/zed-editor %U");
        entry("/var/lib/flatpak/exports/share/applications/com.visualstudio.code.desktop", "Visual Studio Code",
              "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=code --file-forwarding "
              "com.visualstudio.code @@ %F @@",
              "X-Flatpak=com.visualstudio.code\n");
        entry(system + "htop.desktop", "Htop", "htop", "Hidden=true\n");
        // As Debian's python3.11 ships it.
        entry(system + "python3.11.desktop", "Python (v3.11)", "/usr/bin/python3.11", "Terminal=true\nNoDisplay=true\n");
        write("/usr/bin/htop", "");

        add({1, 0, "/usr/lib/systemd/systemd", {"/sbin/init"}});
        add({900, 1, "/usr/lib/systemd/systemd", {"/usr/lib/systemd/systemd", "--user"}});
        add({1000, 900, "/usr/bin/plasmashell", {"/usr/bin/plasmashell"}});
        add({2000, 1000, "/usr/bin/konsole", {"/usr/bin/konsole"}});
        add({2001, 2000, "/usr/bin/bash", {"/bin/bash"}});
    }

    void write(const std::string &path, const std::string &contents) const
    {
        const fs::path file = m_folder.path() / ("root" + path);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << contents;
    }

    void link(const std::string &path, const std::string &target) const
    {
        const fs::path file = m_folder.path() / ("root" + path);
        fs::create_directories(file.parent_path());
        fs::create_symlink(target, file);
    }

    void entry(const std::string &path, const std::string &name, const std::string &exec,
               const std::string &more = "") const
    {
        write(path, "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Anders\nExec=" + exec + "\n" + more);
    }

    void add(const FixtureProcess &process) const
    {
        const fs::path folder = m_folder.path() / "proc" / std::to_string(process.pid);
        fs::create_directories(folder);
        fs::create_symlink(process.exe, folder / "exe");
        fs::create_symlink(process.cwd, folder / "cwd");
        const auto nulJoined = [](const std::vector<std::string> &strings) {
            std::string joined;
            for (const auto &string : strings)
                joined += string + '\0';
            return joined;
        };
        std::ofstream(folder / "cmdline") << nulJoined(process.arguments);
        std::ofstream(folder / "environ") << nulJoined(process.environment);
        const std::string comm = fs::path(process.exe).filename().string().substr(0, 15);
        std::ofstream(folder / "stat") << process.pid << " (" << comm << ") S " << process.parent
                                       << " 1 1 0 -1 4194560 0 0 0 0\n";
    }

    std::string name(pid_t parent) const
    {
        ProcessWorld world;
        world.processFolder = (m_folder.path() / "proc").string();
        world.rootFolder = (m_folder.path() / "root").string();
        world.applicationFolders = {world.rootFolder + "/home/u/.local/share/applications",
                                    world.rootFolder + "/var/lib/flatpak/exports/share/applications",
                                    world.rootFolder + "/usr/share/applications"};
        world.searchPath = "/usr/local/bin:/usr/bin:/bin";
        return clientName(parent, world);
    }

private:
    support::TemporaryFolder m_folder{"quillbrook-client-names"};
};

TEST_F(ProcessTrees, EachClientIsNamedAsItsUserKnowsIt)
{
    const std::string cursorMount = "/tmp/.mount_CursorXq3";
    const std::vector<std::string> cursorEnvironment = {
        "APPIMAGE=/home/u/Applications/Cursor-1.7.2-x86_64.AppImage", "APPDIR=" + cursorMount, "HOME=/home/u"};
    const std::string lmMount = "/tmp/.mount_LM-StuA1b";
    const std::vector<std::string> lmEnvironment = {
        "APPIMAGE=/home/u/Applications/LM-Studio-0.3.30-x64.AppImage", "APPDIR=" + lmMount};

    // Claude Code in a terminal: node, which set its process title.
    add({2100, 2001, "/usr/bin/node", {"claude"}});
    // Gemini CLI relaunches itself as a child node with a larger heap; that child starts servers.
    add({2200, 2001, "/usr/bin/node", {"node", "/usr/local/bin/gemini"}});
    add({2201, 2200, "/usr/bin/node",
         {"/usr/bin/node", "--max-old-space-size=8192", "--no-warnings=DEP0040",
          "/usr/local/lib/node_modules/@google/gemini-cli/dist/index.js"}});
    // Codex: a node launcher that runs the native program of its package.
    add({2300, 2001, "/usr/bin/node", {"node", "/usr/local/bin/codex"}});
    add({2301, 2300, "/usr/local/lib/node_modules/@openai/codex/vendor/x86_64-unknown-linux-musl/codex/codex",
         {"/usr/local/lib/node_modules/@openai/codex/vendor/x86_64-unknown-linux-musl/codex/codex"}});
    // VS Code started from the terminal: its extension host runs the same program as its main process.
    add({3000, 2001, "/usr/share/code/code", {"/usr/share/code/code"}});
    add({3001, 3000, "/usr/share/code/code", {"/usr/share/code/code", "--type=utility", "--utility-sub-type=node.mojom.NodeService"}});
    // Cursor's AppImage: the AppImage's runtime, the app from its mount, a helper; then a shell in
    // Cursor's terminal (it inherits the AppImage's variables) and Claude Code in that shell.
    add({4000, 1000, "/home/u/Applications/Cursor-1.7.2-x86_64.AppImage", {"/home/u/Applications/Cursor-1.7.2-x86_64.AppImage", "--no-sandbox"}});
    add({4001, 4000, cursorMount + "/usr/share/cursor/cursor", {cursorMount + "/usr/share/cursor/cursor"}, cursorEnvironment});
    add({4002, 4001, cursorMount + "/usr/share/cursor/cursor", {cursorMount + "/usr/share/cursor/cursor", "--type=utility"}, cursorEnvironment});
    add({4003, 4002, "/usr/bin/bash", {"/bin/bash"}, cursorEnvironment});
    add({4004, 4003, "/usr/bin/node", {"claude"}, cursorEnvironment});
    // Zed from its install script, whose folder ends in ".app" but whose entry names it.
    add({5000, 900, "/home/u/.local/zed.app/libexec/zed-editor", {"/home/u/.local/zed.app/libexec/zed-editor"}});
    // LM Studio's AppImage, its entry starting it through env.
    add({6000, 1000, "/home/u/Applications/LM-Studio-0.3.30-x64.AppImage", {"/home/u/Applications/LM-Studio-0.3.30-x64.AppImage"}});
    add({6001, 6000, lmMount + "/lm-studio", {lmMount + "/lm-studio"}, lmEnvironment});
    add({6002, 6001, lmMount + "/lm-studio", {lmMount + "/lm-studio", "--type=utility"}, lmEnvironment});
    // The official Python SDK's client in a virtual environment, and one run as a module.
    add({7000, 2001, "/usr/bin/python3.11", {"/home/u/project/.venv/bin/python", "-u", "client.py"}, {}, "/home/u/project"});
    add({7001, 2001, "/usr/bin/python3.11", {"python3", "-X", "utf8", "-m", "finance_client"}});
    // VS Code from Flathub, inside its sandbox.
    add({8000, 1000, "/usr/bin/bwrap", {"bwrap", "--args", "40", "code"}});
    add({8001, 8000, "/app/extra/vscode/code", {"/app/extra/vscode/code"}, {"FLATPAK_ID=com.visualstudio.code"}});
    // Node running a program of a package without "bin", inline code, and a script that is gone.
    add({9000, 2001, "/usr/bin/node", {"node", "main.mjs"}, {}, "/home/u/server"});
    add({9001, 2001, "/usr/bin/node", {"node", "-e", "require('child_process').spawn('quillbrook-mcp')"}});
    add({9002, 2001, "/usr/bin/node", {"node", "gone.js"}});
    // A parent started by an entry that is hidden is no app.
    add({9003, 1000, "/usr/bin/htop", {"htop"}});
    // Claude Code as the native program that npm installs (bin/claude.exe), and as its own
    // installer keeps it (a file named by its version, started through a link named claude);
    // a login shell, whose argument zero is "-bash"; and a process title that is no command.
    add({10000, 2001, "/usr/local/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe", {"claude"}});
    add({10001, 2001, "/home/u/.local/share/claude/versions/2.0.50", {"claude", "--resume"}});
    add({10002, 2001, "/home/u/.local/share/claude/versions/2.0.50", {"/home/u/.local/bin/claude"}});
    add({10003, 2000, "/usr/bin/bash", {"-bash"}});
    add({10004, 2001, "/usr/bin/bash", {"bash: worker 1"}});
    add({10005, 2001, "/usr/local/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe",
         {"/usr/local/lib/node_modules/@anthropic-ai/claude-code/bin/claude.exe"}});
    // Python from a desktop app (whose python has a desktop entry of its own), and a shell that
    // a Python client starts.
    add({11000, 1000, "/usr/bin/python3.11", {"python3", "/home/u/project/client.py"}});
    add({11001, 7000, "/usr/bin/bash", {"bash", "-c", "quillbrook-mcp"}});

    const std::vector<std::pair<pid_t, std::string>> cases = {
        {2100, "claude"},
        {2201, "gemini"},
        {2200, "gemini"},
        {2301, "codex (Konsole)"},
        {3001, "Visual Studio Code"},
        {4002, "Cursor"},
        {4003, "bash (Cursor)"},
        {4004, "claude"},
        {5000, "Zed"},
        {6002, "LM Studio"},
        {7000, "client.py"},
        {7001, "finance_client"},
        {8001, "Visual Studio Code"},
        {2001, "bash (Konsole)"},
        {2000, "Konsole"},
        {9000, "finance-agent"},
        {9001, "node (Konsole)"},
        {9002, "node (Konsole)"},
        {9003, "htop"},
        {10000, "claude (Konsole)"},
        {10001, "claude (Konsole)"},
        {10002, "claude (Konsole)"},
        {10003, "bash (Konsole)"},
        {10004, "bash (Konsole)"},
        {10005, "claude (Konsole)"},
        {11000, "client.py"},
        {11001, "bash (Konsole)"},
        {12345, "pid 12345"},
    };
    for (const auto &[parent, expected] : cases) {
        SCOPED_TRACE(parent);
        EXPECT_EQ(name(parent), expected);
    }
}

// What the agent logs, --register-agent prints and the app shows of a name a client gave itself.
TEST(PrintableClientName, ReplacesControlCharactersAndBytesThatAreNotUTF8)
{
    const std::string replacement = "\uFFFD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"claude", "claude"},
        {"bash (Konsole)", "bash (Konsole)"},
        {"Zürich – 東京 🙂", "Zürich – 東京 🙂"},
        {"evil\x1b]0;TITLE\x07\x1b[2J", "evil" + replacement + "]0;TITLE" + replacement + replacement + "[2J"},
        {"line\nforged: agent: Agent idle, exiting", "line" + replacement + "forged: agent: Agent idle, exiting"},
        {std::string("nul\0tab\t", 8), "nul" + replacement + "tab" + replacement},
        {"del\x7f", "del" + replacement},
        {"c1 \xc2\x9b" "2J \xc2\x85", "c1 " + replacement + "2J " + replacement},
        {"lone \x9b" "2J", "lone " + replacement + "2J"},
        {"cut \xe6\x9d", "cut " + replacement + replacement},
        {"overlong \xc0\xaf", "overlong " + replacement + replacement},
        {"surrogate \xed\xa0\x80", "surrogate " + replacement + replacement + replacement},
        // Bidirectional controls: "claude\u202Etxt.exe" would show as "claudeexe.txt".
        {"claude\u202Etxt.exe", "claude" + replacement + "txt.exe"},
        {"\u202A\u202B\u202C\u202D\u202E", replacement + replacement + replacement + replacement + replacement},
        {"\u2066a\u2067b\u2068c\u2069", replacement + "a" + replacement + "b" + replacement + "c" + replacement},
        {"marks \u200E\u200F\u061C", "marks " + replacement + replacement + replacement},
        // Their neighbours stay: a zero-width joiner (emoji need it), a hyphen, a narrow space, Arabic marks.
        {"\U0001F468\u200D\U0001F4BB\u2010\u202F\u061B\u061D", "\U0001F468\u200D\U0001F4BB\u2010\u202F\u061B\u061D"},
        {"", ""},
    };
    for (const auto &[name, printable] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(printableClientName(name), printable);
    }
}

} // namespace
} // namespace quillbrook::agent
