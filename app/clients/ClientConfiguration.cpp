/*
 * Maps each Client value to the texts and copyable snippets the setup window shows, and to the
 * checks that choose the client the picker starts on. Each method switches on m_client. methods()
 * lists the setup methods; instructions() and snippet() give the line and the text to copy for one
 * method; installation(), installingType() and installingApp() describe the one-click path. The
 * helpers in the anonymous namespace embed the server path after escaping it for JSON, TOML or the
 * shell. startingClient() runs isInstalled() over allCases() in picker order, and isInstalled()
 * falls back on installingApp().
 */
#include "clients/ClientConfiguration.h"

#include "clients/ClientInstallation.h"
#include "clients/ShellWord.h"
#include "texts/AppLinuxTexts.h"
#include "texts/LocalizedText.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillbrook::app {

namespace {

const char *onLinux(const agent::LinuxText &text)
{
    // The texts are literals, so their views end in a null character.
    return text.onLinux.data();
}

// P as a JSON string with its quotes: `"` and `\` escaped, control characters as escapes, slashes
// and characters outside ASCII as they are.
QString jsonString(const QString &server)
{
    // dump(-1) gives compact output with no indentation, false keeps non-ASCII characters as
    // UTF-8, and error_handler_t::replace writes U+FFFD for invalid UTF-8 instead of throwing. For
    // example, the path a"b becomes "a\"b" including the outer quotes.
    return QString::fromStdString(
        nlohmann::json(server.toStdString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// P as a TOML basic string with its quotes; TOML also refuses DEL unescaped.
QString tomlString(const QString &server)
{
    // Each UTF-16 unit is handled on its own. Every escaped character is below 0x80, so surrogate
    // pairs and other non-ASCII units pass through unchanged.
    QString quoted = "\"";
    for (const QChar c : server) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"':
            quoted += "\\\"";
            break;
        case u'\\':
            quoted += "\\\\";
            break;
        case u'\b':
            quoted += "\\b";
            break;
        case u'\t':
            quoted += "\\t";
            break;
        case u'\n':
            quoted += "\\n";
            break;
        case u'\f':
            quoted += "\\f";
            break;
        case u'\r':
            quoted += "\\r";
            break;
        default:
            if (unit < 0x20 || unit == 0x7F)
                quoted += QString::asprintf("\\u%04X", unsigned(unit));
            else
                quoted += c;
        }
    }
    return quoted + "\"";
}

// A complete JSON object in the mcpServers form, shared by several clients' configuration files.
// It is indented by hand so it pastes readably, and only the path goes through jsonString.
QString jsonEntry(const QString &server)
{
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"quillbrook\": {\n"
           "      \"command\": " +
           jsonString(server) +
           "\n"
           "    }\n"
           "  }\n"
           "}";
}

// The TOML table for the chatGPT client's configuration file, with the path as a basic string.
QString tomlTable(const QString &server)
{
    return "[mcp_servers.quillbrook]\n"
           "command = " +
           tomlString(server);
}

// Only the context_servers key and its value, without enclosing braces, because it is pasted into
// an existing settings object.
QString zedFragment(const QString &server)
{
    return "\"context_servers\": {\n"
           "  \"quillbrook\": {\n"
           "    \"source\": \"custom\",\n"
           "    \"command\": " +
           jsonString(server) +
           ",\n"
           "    \"args\": []\n"
           "  }\n"
           "}";
}

// shellWord makes the path a single shell word, so a path with spaces stays one argument.
QString claudeCodeCommand(const QString &server)
{
    return "claude mcp add --scope user quillbrook -- " + shellWord(server);
}

QString codexCommand(const QString &server)
{
    return "codex mcp add quillbrook -- " + shellWord(server);
}

QString vsCodeCommand(const QString &server)
{
    // The JSON is built first and then single-quoted as a whole. The path is escaped twice: for
    // JSON by jsonString, then together with the JSON for the shell.
    return "code --add-mcp " +
           singleQuoted("{\"name\":\"quillbrook\",\"type\":\"stdio\",\"command\":" + jsonString(server) + "}");
}

QString geminiCommand(const QString &server)
{
    return "gemini mcp add --scope user quillbrook " + shellWord(server);
}

} // namespace

const std::array<ClientConfiguration, 10> &ClientConfiguration::allCases()
{
    // Order matters: startingClient() returns the first match in this order, and the array's ten
    // entries must cover every enum value.
    static constexpr std::array<ClientConfiguration, 10> cases{claudeDesktop, claudeCode, chatGPT, cursor, vsCode,
                                                               windsurf,      zed,        lmStudio, geminiCLI, other};
    return cases;
}

QString ClientConfiguration::title() const
{
    switch (m_client) {
    case claudeDesktop:
        return "Claude Desktop";
    case claudeCode:
        return "Claude Code";
    case chatGPT:
        return "ChatGPT / Codex";
    case cursor:
        return "Cursor";
    case vsCode:
        return "VS Code";
    case windsurf:
        return "Windsurf";
    case zed:
        return "Zed";
    case lmStudio:
        return "LM Studio";
    case geminiCLI:
        return "Gemini CLI";
    case other:
        return localized("Other clients");
    }
    // Reached only for a value outside the enum, since every case returns.
    return {};
}

QList<SetupMethod> ClientConfiguration::methods() const
{
    using enum SetupMethod;
    // The first method in each list is the default. Every list, including the fallback below,
    // contains prompt, so none is empty.
    switch (m_client) {
    case claudeDesktop:
    case cursor:
    case lmStudio:
        return {oneClick, configurationFile, prompt};
    case claudeCode:
        return {terminal, prompt};
    case chatGPT:
        // There is no ChatGPT app for Linux to add the server in.
        return {terminal, configurationFile, prompt};
    case vsCode:
        return {oneClick, terminal, prompt};
    case windsurf:
    case zed:
        return {configurationFile, prompt};
    case geminiCLI:
        return {terminal, configurationFile, prompt};
    case other:
        return {prompt};
    }
    return {prompt};
}

std::optional<ClientConfiguration::Installation> ClientConfiguration::installation(const QString &server) const
{
    // Four clients have a one-click installation. claudeDesktop uses the written bundle, which
    // needs no link; the other three use links from ClientInstallation, which is the only place
    // the path is used.
    switch (m_client) {
    case claudeDesktop:
        return Installation{Installation::Kind::claudeExtension, {}};
    case cursor:
        return Installation{Installation::Kind::link, ClientInstallation::cursorLink(server)};
    case vsCode:
        return Installation{Installation::Kind::link, ClientInstallation::vsCodeLink(server)};
    case lmStudio:
        return Installation{Installation::Kind::link, ClientInstallation::lmStudioLink(server)};
    default:
        return std::nullopt;
    }
}

std::optional<std::string> ClientConfiguration::installingType(const QString &server) const
{
    const auto installation = this->installation(server);
    if (!installation)
        return std::nullopt;
    if (installation->kind == Installation::Kind::claudeExtension)
        return std::string("x-scheme-handler/claude");
    const QByteArray &link = installation->link;
    // The link's scheme, lower-cased, names the handler type. For example, "vscode:mcp/install?…"
    // gives "x-scheme-handler/vscode".
    return "x-scheme-handler/" + link.left(link.indexOf(':')).toLower().toStdString();
}

std::optional<platform::DesktopEntry> ClientConfiguration::installingApp(const QString &server) const
{
    const auto installation = this->installation(server);
    const auto type = installingType(server);
    if (!installation || !type)
        return std::nullopt;
    // The flag tells findHandler whether the argument will be a link or the bundle's file path.
    return platform::findHandler(*type, installation->kind == Installation::Kind::link);
}

bool ClientConfiguration::isInstalled(const QString &server,
                                      const std::vector<platform::DesktopEntry> &applications) const
{
    // A client is found through its desktop entry ids or its program names. Entries are checked
    // first, then programs, then an app that opens the installation.
    struct Presence {
        std::vector<std::string> entries;
        std::vector<QString> programs; // on PATH, or below the home folder ("~/…")
    };
    Presence presence;
    switch (m_client) {
    case claudeDesktop:
        presence = {{"claude-desktop.desktop"}, {}};
        break;
    case claudeCode:
        presence = {{}, {"claude"}};
        break;
    case chatGPT:
        presence = {{}, {"codex"}};
        break;
    case cursor:
        presence = {{"cursor.desktop"}, {"cursor"}};
        break;
    case vsCode:
        presence = {{"code.desktop", "com.visualstudio.code.desktop"}, {"code"}};
        break;
    case windsurf:
        presence = {{}, {"windsurf"}};
        break;
    case zed:
        presence = {{"dev.zed.Zed.desktop"}, {"zed", "zeditor"}};
        break;
    case lmStudio:
        presence = {{}, {"~/.lmstudio/bin/lms"}};
        break;
    case geminiCLI:
        presence = {{}, {"gemini"}};
        break;
    case other:
        return false;
    }
    for (const platform::DesktopEntry &entry : applications)
        if (std::find(presence.entries.begin(), presence.entries.end(), entry.id) != presence.entries.end())
            return true;
    for (const QString &program : presence.programs) {
        // A "~/" name is resolved below the home folder and must be executable, so
        // "~/.lmstudio/bin/lms" becomes <home>/.lmstudio/bin/lms. Any other name is searched on
        // PATH.
        const bool found = program.startsWith(u"~/")
            ? QFileInfo(QDir::home().filePath(program.mid(2))).isExecutable()
            : !QStandardPaths::findExecutable(program).isEmpty();
        if (found)
            return true;
    }
    // Checked last because it asks the system for a handler.
    return installingApp(server).has_value();
}

ClientConfiguration ClientConfiguration::startingClient(const QString &server)
{
    // The installed applications are read once and shared by every isInstalled() call.
    const std::vector<platform::DesktopEntry> applications =
        platform::installedApplications(platform::applicationFolders());
    for (const ClientConfiguration &client : allCases())
        if (client.isInstalled(server, applications))
            return client;
    // With no client installed, the first one that runs on Linux wins, which with the current
    // order is claudeCode.
    for (const ClientConfiguration &client : allCases())
        if (client.runsOnLinux())
            return client;
    return allCases().front();
}

QString ClientConfiguration::installIntro() const
{
    if (m_client == claudeDesktop)
        return localized("Claude Desktop can install Quillbrook as an extension, without any configuration file:");
    return localized("%@ can add Quillbrook itself, without any configuration file:", {title()});
}

QString ClientConfiguration::installNote() const
{
    // Only the extension install and lmStudio get notes of their own; the other link clients share
    // one with the title filling the %@.
    switch (m_client) {
    case claudeDesktop:
        return localized("Claude Desktop asks you to confirm and then lists Quillbrook under Settings › Extensions. If "
                         "you added Quillbrook to claude_desktop_config.json before, remove that entry.");
    case lmStudio:
        return localized(onLinux(AppLinuxTexts::lmStudioInstallNote));
    default:
        return localized("%@ asks you to confirm.", {title()});
    }
}

QString ClientConfiguration::instructions(SetupMethod method) const
{
    // For other the text ignores method, since prompt is its only method.
    if (m_client == other)
        return localized("Quillbrook is a local MCP server (stdio transport, no arguments). Most agentic clients can "
                         "set it up themselves – give them this prompt:");
    if (method == SetupMethod::prompt)
        return localized("Give %@ this prompt. It adds Quillbrook to its configuration itself or tells you what to do:",
                         {title()});
    switch (m_client) {
    case claudeDesktop:
        return localized("Settings › Developer › Edit Config opens claude_desktop_config.json. Add this entry under "
                         "\"mcpServers\" and restart Claude:");
    case claudeCode:
        return localized(onLinux(AppLinuxTexts::terminalInstructions));
    case chatGPT:
        if (method == SetupMethod::app)
            return localized("In ChatGPT, open Settings › Plugins › MCPs › Add and add an STDIO server named "
                             "“quillbrook” with this path as the command to launch. Then restart ChatGPT and start a "
                             "new chat:");
        if (method == SetupMethod::terminal)
            return localized(onLinux(AppLinuxTexts::codexTerminalInstructions));
        // Any remaining method, in practice configurationFile, gets the configuration-file line.
        return localized(onLinux(AppLinuxTexts::codexConfigurationInstructions));
    case cursor:
        return localized("Add this entry to ~/.cursor/mcp.json (Cursor Settings › MCP › Add new global MCP server):");
    case vsCode:
        return localized(onLinux(AppLinuxTexts::vsCodeInstructions));
    case windsurf:
        return localized("Open the MCP settings in Windsurf (mcp_config.json, “View raw config”) and add this entry "
                         "under \"mcpServers\":");
    case zed:
        return localized("In the Agent Panel settings, choose “Add Custom Server” – or add this to settings.json:");
    case lmStudio:
        return localized(onLinux(AppLinuxTexts::lmStudioInstructions));
    case geminiCLI:
        if (method == SetupMethod::terminal)
            return localized(onLinux(AppLinuxTexts::terminalInstructions));
        return localized("Add this entry to ~/.gemini/settings.json under \"mcpServers\":");
    case other:
        break;
    }
    // Reached only for other, which has already returned above.
    return {};
}

QString ClientConfiguration::snippet(SetupMethod method, const QString &server) const
{
    // app hands over the bare path to paste into the app's command field, and prompt gives the
    // same kind of text for every client.
    if (method == SetupMethod::app)
        return server;
    if (method == SetupMethod::prompt)
        return setupPrompt(server);
    switch (m_client) {
    case claudeDesktop:
    case cursor:
    case windsurf:
    case lmStudio:
        return jsonEntry(server);
    case claudeCode:
        return claudeCodeCommand(server);
    case chatGPT:
        // For chatGPT, the terminal method gives the command and any other method that reaches
        // here gives the TOML table.
        return method == SetupMethod::terminal ? codexCommand(server) : tomlTable(server);
    case vsCode:
        return vsCodeCommand(server);
    case zed:
        return zedFragment(server);
    case geminiCLI:
        // For geminiCLI the test is reversed: configurationFile gives the JSON entry and terminal
        // gives the command.
        return method == SetupMethod::configurationFile ? jsonEntry(server) : geminiCommand(server);
    case other:
        break;
    }
    // Reached only for other, whose snippet is the prompt whatever the method.
    return setupPrompt(server);
}

QString ClientConfiguration::setupPrompt(const QString &server) const
{
    if (m_client == other)
        return localized(onLinux(AppLinuxTexts::otherSetupPrompt), {server});
    const QString name = title();
    // The prompt's five %@ slots take the name, the path, and then the name three more times, in
    // that order.
    return localized(onLinux(AppLinuxTexts::clientSetupPrompt), {name, server, name, name, name});
}

} // namespace quillbrook::app
