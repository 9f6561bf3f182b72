/*
 * Checks ClientConfiguration, which for each supported client lists its setup methods and builds
 * the instruction line and the text to copy for a method and a server path. Helper functions
 * rebuild the expected snippets and prompts, so each case only names a client, a method and a
 * path. Later tests pass paths full of shell, JSON and TOML special characters through the
 * snippets and decode them again with a JSON parser, Python's tomllib and /bin/sh. They also check
 * the one-click installation links and the MIME types whose handlers open them. Finally they point
 * the home, PATH and XDG folders at a temporary folder to see which client startingClient picks.
 */
#include "clients/ClientConfiguration.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <QProcess>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace quillbrook::app {
namespace {

using enum SetupMethod;
using Client = ClientConfiguration::Client;

// A path with no characters that need quoting, so expected snippets can be built by plain
// concatenation.
const QString P = "/Applications/Quillbrook.app/Contents/MacOS/quillbrook-mcp";

// The JSON block with two-space indentation that several clients share; the path goes in raw,
// which only matches for paths JSON would not escape.
QString jsonEntry(const QString &path)
{
    return "{\n  \"mcpServers\": {\n    \"quillbrook\": {\n      \"command\": \"" + path + "\"\n    }\n  }\n}";
}

// The prompt for a named client: %1 is the client's title and occurs four times, %2 the command
// path.
QString clientPrompt(const QString &title, const QString &path)
{
    return QString("Please set up the local MCP server “Quillbrook” for me in %1. Quillbrook gives read-only access to "
                   "my MoneyMoney banking data.\n"
                   "- Name: quillbrook\n"
                   "- Transport: stdio (a local process – no URL, no port)\n"
                   "- Command: %2\n"
                   "- No arguments, no environment variables\n"
                   "Find out where %1 keeps its MCP configuration on this computer, add the entry in exactly the "
                   "format %1 expects and keep all existing entries. If you cannot change the configuration yourself, "
                   "tell me step by step what to do. Then tell me whether %1 needs to be restarted.")
        .arg(title, path);
}

// The client-free prompt says "this app" wherever the named prompt uses the title, and the path is
// joined in directly.
QString otherPrompt(const QString &path)
{
    return "Please set up the local MCP server “Quillbrook” for me in this app. Quillbrook gives read-only access to "
           "my MoneyMoney banking data.\n"
           "- Name: quillbrook\n"
           "- Transport: stdio (a local process – no URL, no port)\n"
           "- Command: " +
           path +
           "\n"
           "- No arguments, no environment variables\n"
           "Find out where this app keeps its MCP configuration on this computer, add the entry in exactly the expected "
           "format and keep all existing entries. If you cannot change the configuration yourself, tell me step by "
           "step what to do. Then tell me whether the app needs to be restarted.";
}

// The line shown above the prompt for a named client.
QString promptInstructions(const QString &title)
{
    return "Give " + title + " this prompt. It adds Quillbrook to its configuration itself or tells you what to do:";
}

// Shared by the two command-line clients whose commands add the server with user scope, so it is
// written once here.
const QString terminalLine = "Run this in a terminal. The server is then available in all projects:";

TEST(ClientConfiguration, ClientsTitlesAndMethods)
{
    // Order matters: allCases must list the clients in exactly this order, each with its methods
    // in the order they are offered.
    const struct {
        Client client;
        const char *title;
        QList<SetupMethod> methods;
    } cases[] = {
        {Client::claudeDesktop, "Claude Desktop", {oneClick, configurationFile, prompt}},
        {Client::claudeCode, "Claude Code", {terminal, prompt}},
        // No ChatGPT app for Linux: "In the App" is not offered.
        {Client::chatGPT, "ChatGPT / Codex", {terminal, configurationFile, prompt}},
        {Client::cursor, "Cursor", {oneClick, configurationFile, prompt}},
        {Client::vsCode, "VS Code", {oneClick, terminal, prompt}},
        {Client::windsurf, "Windsurf", {configurationFile, prompt}},
        {Client::zed, "Zed", {configurationFile, prompt}},
        {Client::lmStudio, "LM Studio", {oneClick, configurationFile, prompt}},
        {Client::geminiCLI, "Gemini CLI", {terminal, configurationFile, prompt}},
        {Client::other, "Other clients", {prompt}},
    };
    // Checking the count first keeps the indexed loop below within both arrays.
    ASSERT_EQ(ClientConfiguration::allCases().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const ClientConfiguration client = ClientConfiguration::allCases()[i];
        EXPECT_EQ(client.client(), cases[i].client);
        EXPECT_EQ(client.title(), cases[i].title);
        EXPECT_EQ(client.methods(), cases[i].methods) << cases[i].title;
    }
    // The title of app is checked here even though no client in the list above offers that method.
    const std::pair<SetupMethod, const char *> titles[] = {{oneClick, "One Click"},
                                                           {app, "In the App"},
                                                           {terminal, "Terminal"},
                                                           {configurationFile, "Configuration File"},
                                                           {prompt, "Setup Prompt"}};
    for (const auto &[method, text] : titles)
        EXPECT_EQ(title(method), text);
}

TEST(ClientConfiguration, InstructionsAndSnippetsOfEveryClientAndMethod)
{
    // Both the one-click and the configuration-file method of the first client show this same line
    // above the same JSON block.
    const QString claudeDesktopLine = "Settings › Developer › Edit Config opens claude_desktop_config.json. Add this "
                                      "entry under \"mcpServers\" and restart Claude:";
    const struct {
        Client client;
        SetupMethod method;
        QString instructions;
        QString snippet;
    } cases[] = {
        {Client::claudeDesktop, oneClick, claudeDesktopLine, jsonEntry(P)},
        {Client::claudeDesktop, configurationFile, claudeDesktopLine, jsonEntry(P)},
        {Client::claudeDesktop, prompt, promptInstructions("Claude Desktop"), clientPrompt("Claude Desktop", P)},
        {Client::claudeCode, terminal, terminalLine, "claude mcp add --scope user quillbrook -- \"" + P + "\""},
        {Client::claudeCode, prompt, promptInstructions("Claude Code"), clientPrompt("Claude Code", P)},
        {Client::chatGPT, app,
         "In ChatGPT, open Settings › Plugins › MCPs › Add and add an STDIO server named “quillbrook” with this path as "
         "the command to launch. Then restart ChatGPT and start a new chat:",
         P},
        {Client::chatGPT, terminal,
         "Run this in a terminal; it needs the codex command line tool. The Codex IDE extension uses the same "
         "configuration – restart it afterwards and start a new chat:",
         "codex mcp add quillbrook -- \"" + P + "\""},
        {Client::chatGPT, configurationFile,
         "Add this table to ~/.codex/config.toml, which the codex command and the Codex IDE extension share. Then "
         "restart Codex and start a new chat:",
         "[mcp_servers.quillbrook]\ncommand = \"" + P + "\""},
        {Client::chatGPT, prompt, promptInstructions("ChatGPT / Codex"), clientPrompt("ChatGPT / Codex", P)},
        {Client::cursor, oneClick,
         "Add this entry to ~/.cursor/mcp.json (Cursor Settings › MCP › Add new global MCP server):", jsonEntry(P)},
        {Client::cursor, configurationFile,
         "Add this entry to ~/.cursor/mcp.json (Cursor Settings › MCP › Add new global MCP server):", jsonEntry(P)},
        {Client::cursor, prompt, promptInstructions("Cursor"), clientPrompt("Cursor", P)},
        {Client::vsCode, terminal,
         "Run this in a terminal to add Quillbrook to your VS Code user profile, or use the command “MCP: Add Server…”:",
         "code --add-mcp '{\"name\":\"quillbrook\",\"type\":\"stdio\",\"command\":\"" + P + "\"}'"},
        {Client::vsCode, prompt, promptInstructions("VS Code"), clientPrompt("VS Code", P)},
        {Client::windsurf, configurationFile,
         "Open the MCP settings in Windsurf (mcp_config.json, “View raw config”) and add this entry under "
         "\"mcpServers\":",
         jsonEntry(P)},
        {Client::windsurf, prompt, promptInstructions("Windsurf"), clientPrompt("Windsurf", P)},
        {Client::zed, configurationFile,
         "In the Agent Panel settings, choose “Add Custom Server” – or add this to settings.json:",
         "\"context_servers\": {\n  \"quillbrook\": {\n    \"source\": \"custom\",\n    \"command\": \"" + P +
             "\",\n    \"args\": []\n  }\n}"},
        {Client::zed, prompt, promptInstructions("Zed"), clientPrompt("Zed", P)},
        {Client::lmStudio, configurationFile,
         "In LM Studio, open Program › Install › Edit mcp.json and add this entry under \"mcpServers\". With a local "
         "model, your data stays on this computer.",
         jsonEntry(P)},
        {Client::lmStudio, prompt, promptInstructions("LM Studio"), clientPrompt("LM Studio", P)},
        {Client::geminiCLI, terminal, terminalLine, "gemini mcp add --scope user quillbrook \"" + P + "\""},
        {Client::geminiCLI, configurationFile, "Add this entry to ~/.gemini/settings.json under \"mcpServers\":",
         jsonEntry(P)},
        {Client::geminiCLI, prompt, promptInstructions("Gemini CLI"), clientPrompt("Gemini CLI", P)},
    };
    // instructions and snippet take the method directly, so a case may ask for a method the client
    // does not list, as the case using app does.
    for (const auto &c : cases) {
        const ClientConfiguration client(c.client);
        // SCOPED_TRACE tags every failure in this iteration with the client's and the method's
        // title.
        SCOPED_TRACE(client.title().toStdString() + " / " + title(c.method).toStdString());
        EXPECT_EQ(client.instructions(c.method), c.instructions);
        // Every snippet is built from the same path P, so a mismatch points at the text around the
        // path, not at quoting.
        EXPECT_EQ(client.snippet(c.method, P), c.snippet);
    }

    // "Other clients": the same line and the client-free prompt whatever the method.
    const ClientConfiguration other(Client::other);
    // app is left out of this loop because its snippet is the bare path, which the next loop
    // checks for every client.
    for (const SetupMethod method : {oneClick, terminal, configurationFile, prompt}) {
        EXPECT_EQ(other.instructions(method), "Quillbrook is a local MCP server (stdio transport, no arguments). Most "
                                              "agentic clients can set it up themselves – give them this prompt:");
        EXPECT_EQ(other.snippet(method, P), otherPrompt(P));
    }
    // Method "In the App" copies the path itself, for every client.
    for (const ClientConfiguration &client : ClientConfiguration::allCases())
        EXPECT_EQ(client.snippet(app, P), P) << client.title().toStdString();
    // The named prompt names the client four times; the other one none.
    EXPECT_EQ(ClientConfiguration(Client::claudeDesktop).setupPrompt(P).count("Claude Desktop"), 4);
    // The expected client-free prompt never mentions the client's name.
    EXPECT_FALSE(otherPrompt(P).contains("Claude"));
}

TEST(ClientConfiguration, InstallIntrosNotesAndInstallations)
{
    // The intro and note wrap the one-click method's install button: the intro says what the
    // client does, the note what the user sees afterwards.
    const ClientConfiguration claude(Client::claudeDesktop);
    EXPECT_EQ(claude.installIntro(),
              "Claude Desktop can install Quillbrook as an extension, without any configuration file:");
    EXPECT_EQ(claude.installNote(), "Claude Desktop asks you to confirm and then lists Quillbrook under Settings › "
                                    "Extensions. If you added Quillbrook to claude_desktop_config.json before, remove "
                                    "that entry.");
    const ClientConfiguration cursor(Client::cursor);
    EXPECT_EQ(cursor.installIntro(), "Cursor can add Quillbrook itself, without any configuration file:");
    EXPECT_EQ(cursor.installNote(), "Cursor asks you to confirm.");
    EXPECT_EQ(ClientConfiguration(Client::lmStudio).installNote(),
              "LM Studio asks you to confirm. With a local model, your data stays on this computer.");

    using Kind = ClientConfiguration::Installation::Kind;
    // The first client installs through the extension bundle rather than a link; installingType
    // gives the scheme handler type whose default app opens the installation.
    EXPECT_EQ(claude.installation(P), (ClientConfiguration::Installation{Kind::claudeExtension, {}}));
    EXPECT_EQ(claude.installingType(P), "x-scheme-handler/claude");
    // Clients with a one-click link: the link must start with the client's URL scheme, and the
    // type must be x-scheme-handler/ followed by that scheme.
    const std::tuple<Client, const char *, const char *> links[] = {
        {Client::cursor, "cursor://", "x-scheme-handler/cursor"},
        {Client::vsCode, "vscode:", "x-scheme-handler/vscode"},
        {Client::lmStudio, "lmstudio://", "x-scheme-handler/lmstudio"}};
    for (const auto &[which, prefix, type] : links) {
        const auto installation = ClientConfiguration(which).installation(P);
        // ASSERT, since the dereferences below need an installation to be present.
        ASSERT_TRUE(installation);
        EXPECT_EQ(installation->kind, Kind::link);
        EXPECT_TRUE(installation->link.startsWith(prefix));
        EXPECT_EQ(ClientConfiguration(which).installingType(P), type);
    }
    // Clients without one-click installation must have neither an installation nor an app that
    // would open it.
    for (const Client which : {Client::claudeCode, Client::chatGPT, Client::windsurf, Client::zed, Client::geminiCLI,
                               Client::other}) {
        EXPECT_FALSE(ClientConfiguration(which).installation(P));
        EXPECT_FALSE(ClientConfiguration(which).installingApp(P));
    }
}

// Paths that break a configuration or a pasted command when inserted raw.
const std::pair<const char *, QString> awkwardPaths[] = {
    {"space", "/home/anna/My Apps/quillbrook-mcp"},
    {"double quote", "/opt/say \"hi\"/quillbrook-mcp"},
    {"backslash", "/opt/back\\slash\\/quillbrook-mcp"},
    {"single quote", "/home/o'brien/it's/quillbrook-mcp"},
    {"dollar", "/opt/$HOME/$(touch pwned)/quillbrook-mcp"},
    {"backquote", "/opt/`touch pwned`/quillbrook-mcp"},
    {"exclamation mark", "/opt/wow!/quillbrook-mcp"},
    {"line feed", "/opt/two\nlines/quillbrook-mcp"},
    {"outside ASCII", QString::fromUtf8("/home/zoë/Programme/日本/quillbrook-mcp")},
};

TEST(ClientConfiguration, ConfigurationSnippetsDecodeToThePath)
{
    // The test fails outright without python3 on PATH, since only python3 reads TOML here.
    const QString python = QStandardPaths::findExecutable("python3");
    ASSERT_FALSE(python.isEmpty()) << "python3 reads the TOML table back";
    // Each awkward path runs through all three configuration formats; SCOPED_TRACE names the
    // path's case in any failure.
    for (const auto &[name, path] : awkwardPaths) {
        SCOPED_TRACE(name);
        const std::string expected = path.toStdString();
        // Each configuration snippet must parse and give back the exact path; the JSON one parses
        // as a whole document.
        const auto entry = nlohmann::json::parse(ClientConfiguration(Client::cursor).snippet(configurationFile, path).toStdString());
        EXPECT_EQ(entry.at("mcpServers").at("quillbrook").at("command"), expected);
        // This snippet is only a key with its value, so it is wrapped in braces to form a document
        // before parsing.
        const auto zed = nlohmann::json::parse(
            ("{" + ClientConfiguration(Client::zed).snippet(configurationFile, path) + "}").toStdString());
        EXPECT_EQ(zed.at("context_servers").at("quillbrook").at("command"), expected);

        QProcess toml;
        // tomllib reads the table from stdin as UTF-8 and the command is written back as raw UTF-8
        // bytes, so non-ASCII text and line feeds survive the comparison.
        toml.start(python, {"-c", "import sys, tomllib\n"
                                  "table = tomllib.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                  "sys.stdout.buffer.write(table['mcp_servers']['quillbrook']['command'].encode())"});
        // The TOML snippet goes in through stdin, so nothing about it passes through a shell or
        // the argument list.
        toml.write(ClientConfiguration(Client::chatGPT).snippet(configurationFile, path).toUtf8());
        toml.closeWriteChannel();
        ASSERT_TRUE(toml.waitForFinished(60000));
        // A non-zero exit means the snippet did not parse as TOML or lacked the key; stderr
        // carries Python's message.
        EXPECT_EQ(toml.exitCode(), 0) << toml.readAllStandardError().toStdString();
        EXPECT_EQ(toml.readAllStandardOutput().toStdString(), expected);
    }
}

TEST(ClientConfiguration, CommandsHandTheShellThePathAsOneArgument)
{
    // Stand-ins for the four client commands: each writes its arguments, each ended by a null byte.
    const support::TemporaryFolder folder("client-commands");
    const std::filesystem::path bin = folder.path() / "bin";
    std::filesystem::create_directory(bin);
    // Each of the four scripts writes its arguments, each followed by a null byte, to the file
    // named by ARGUMENTS_FILE, so the test sees exactly how the shell split the pasted command.
    for (const char *program : {"claude", "codex", "code", "gemini"}) {
        std::ofstream(bin / program) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$ARGUMENTS_FILE\"\n";
        std::filesystem::permissions(bin / program, std::filesystem::perms(0755));
    }
    const QString argumentsFile = QString::fromStdString(folder.file("arguments"));
    // run executes a command with /bin/sh -c, the script folder first on PATH and the temporary
    // folder as working directory, and returns the arguments the script recorded.
    const auto run = [&](const QString &command) {
        // Removing the file first stops a command that never reaches a script from returning the
        // previous run's arguments.
        std::filesystem::remove(argumentsFile.toStdString());
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the script folder and the system folders are on PATH, so each client command
        // resolves to the script of the same name.
        environment.insert("PATH", QString::fromStdString(bin.string()) + ":/usr/bin:/bin");
        environment.insert("ARGUMENTS_FILE", argumentsFile);
        shell.setProcessEnvironment(environment);
        // The temporary folder is the working directory so a command substitution in the path that
        // did run would leave its file where the check below looks.
        shell.setWorkingDirectory(QString::fromStdString(folder.path().string()));
        shell.start("/bin/sh", {"-c", command});
        EXPECT_TRUE(shell.waitForFinished(60000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        std::ifstream file(argumentsFile.toStdString(), std::ios::binary);
        std::vector<std::string> arguments;
        std::string argument;
        // Null bytes separate arguments because a path may itself hold a line feed.
        while (std::getline(file, argument, '\0'))
            arguments.push_back(argument);
        return arguments;
    };

    // Each awkward path goes through all four terminal commands; each must hand its program the
    // path as one unchanged argument.
    for (const auto &[name, path] : awkwardPaths) {
        SCOPED_TRACE(name);
        const std::string p = path.toStdString();
        // The path comes after "--", so the program takes it as the command even when it starts
        // with a dash.
        EXPECT_EQ(run(ClientConfiguration(Client::claudeCode).snippet(terminal, path)),
                  (std::vector<std::string>{"mcp", "add", "--scope", "user", "quillbrook", "--", p}));
        EXPECT_EQ(run(ClientConfiguration(Client::chatGPT).snippet(terminal, path)),
                  (std::vector<std::string>{"mcp", "add", "quillbrook", "--", p}));
        // This command has no "--": the path follows the server name directly.
        EXPECT_EQ(run(ClientConfiguration(Client::geminiCLI).snippet(terminal, path)),
                  (std::vector<std::string>{"mcp", "add", "--scope", "user", "quillbrook", p}));
        // This command's argument is a JSON object, so the path has to survive both JSON and shell
        // quoting to come back unchanged.
        const auto code = run(ClientConfiguration(Client::vsCode).snippet(terminal, path));
        ASSERT_EQ(code.size(), 2u);
        EXPECT_EQ(code[0], "--add-mcp");
        EXPECT_EQ(nlohmann::json::parse(code[1]),
                  (nlohmann::json{{"name", "quillbrook"}, {"type", "stdio"}, {"command", p}}));
        // Nothing in the path ran.
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "pwned"));
    }
}

} // namespace
} // namespace quillbrook::app

namespace quillbrook::app {
namespace {

// The client picker starts at the first client whose app is on this computer (by its programs on
// PATH, its desktop entries or an app that opens its installation), else at the first that runs on
// Linux: Claude Desktop has no Linux release.
TEST(ClientConfiguration, ThePickerStartsAtTheFirstInstalledClientElseTheFirstForLinux)
{
    // Each case lists what exists on the computer and the client the picker should start at.
    struct Case {
        const char *name;
        std::vector<std::string> programs;   // in a folder on PATH
        std::vector<std::string> entries;    // desktop entries, by id
        std::vector<std::string> homeFiles;  // executables below the home folder
        Client expected;
    };
    // A desktop entry that declares itself the handler for x-scheme-handler/claude, which makes
    // the first client count as installed even though a later one's program is on PATH.
    const std::string claudeHandler = "[Desktop Entry]\nType=Application\nName=Claude\nExec=/bin/true %u\n"
                                      "MimeType=x-scheme-handler/claude;\n";
    for (const Case &c : {
             // With nothing found the pick is the second client of allCases, the first that runs
             // on Linux; with two clients found it is the one earlier in allCases, whatever the
             // order of the programs.
             Case{"nothing installed", {}, {}, {}, Client::claudeCode},
             Case{"gemini", {"gemini"}, {}, {}, Client::geminiCLI},
             Case{"codex and gemini: the earlier in the list", {"gemini", "codex"}, {}, {}, Client::chatGPT},
             Case{"Zed's entry", {}, {"dev.zed.Zed.desktop"}, {}, Client::zed},
             Case{"VS Code's program", {"code"}, {}, {}, Client::vsCode},
             Case{"LM Studio's command line tool", {}, {}, {".lmstudio/bin/lms"}, Client::lmStudio},
             Case{"a Claude Desktop that takes its links", {"gemini"}, {"claude-handler.desktop"}, {},
                  Client::claudeDesktop},
         }) {
        // Each case gets a fresh temporary folder, and every folder the lookup may read is
        // redirected into it.
        const support::TemporaryFolder folder;
        const support::ScopedEnvironment home("HOME", folder.file("home"));
        const support::ScopedEnvironment path("PATH", folder.file("bin"));
        const support::ScopedEnvironment data("XDG_DATA_HOME", folder.file("data"));
        // The system data and config lists point at a folder that does not exist, so nothing
        // installed on the machine running the test affects the pick.
        const support::ScopedEnvironment dataDirs("XDG_DATA_DIRS", folder.file("none"));
        const support::ScopedEnvironment config("XDG_CONFIG_HOME", folder.file("config"));
        const support::ScopedEnvironment configDirs("XDG_CONFIG_DIRS", folder.file("none"));
        // Programs are created as owner-executable scripts, with their parent folders, since a
        // lookup on PATH needs an executable file.
        const auto executable = [](const std::filesystem::path &file) {
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "#!/bin/sh\n";
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        };
        for (const std::string &program : c.programs)
            executable(folder.file("bin/" + program));
        // Files below the home folder cover clients found by a tool kept in the user's home rather
        // than on PATH.
        for (const std::string &file : c.homeFiles)
            executable(folder.file("home/" + file));
        std::filesystem::create_directories(folder.file("data/applications"));
        // Only the handler entry declares a MIME type; every other entry is a plain application
        // entry found by its id.
        for (const std::string &entry : c.entries)
            std::ofstream(folder.file("data/applications/" + entry))
                << (entry == "claude-handler.desktop" ? claudeHandler
                                                      : "[Desktop Entry]\nType=Application\nName=App\nExec=/bin/true\n");
        // startingClient takes the server path, as installingApp does, so an app that opens a
        // client's installation can count too.
        EXPECT_EQ(ClientConfiguration::startingClient(P).client(), c.expected) << c.name;
    }
}

} // namespace
} // namespace quillbrook::app
