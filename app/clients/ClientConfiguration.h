#pragma once

#include "clients/SetupMethod.h"
#include "platform/DesktopEntries.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace quillbrook::app {

// One MCP client app that the setup window can set up, with every text the window shows about it
// and every text the user copies. A plain value; only installingApp() looks at the machine.
//
// `server` is always the file-system path of quillbrook-mcp.
class ClientConfiguration {
public:
    // In the order in which the client picker lists them.
    enum Client {
        claudeDesktop,
        claudeCode,
        chatGPT,
        cursor,
        vsCode,
        windsurf,
        zed,
        lmStudio,
        geminiCLI,
        other,
    };

    // A one-click installation: an install link that the client app opens, or the desktop
    // extension bundle that the caller writes and hands to the app.
    struct Installation {
        enum class Kind { link, claudeExtension };
        Kind kind = Kind::claudeExtension;
        QByteArray link; // the install link's bytes, for Kind::link

        bool operator==(const Installation &) const = default;
    };

    constexpr ClientConfiguration(Client client = claudeDesktop) : m_client(client) {}

    static const std::array<ClientConfiguration, 10> &allCases();

    constexpr Client client() const { return m_client; }
    constexpr bool operator==(const ClientConfiguration &) const = default;

    QString title() const;
    // Never empty; the first is the client's default.
    QList<SetupMethod> methods() const;

    std::optional<Installation> installation(const QString &server) const;
    // The scheme handler or URL type whose application opens the installation
    // ("x-scheme-handler/claude" for the extension), or nothing without a one-click installation.
    std::optional<std::string> installingType(const QString &server) const;
    // The desktop entry of the app that opens the installation: a usable entry declaring
    // installingType(); nothing when no installed app does or there is no one-click installation.
    std::optional<platform::DesktopEntry> installingApp(const QString &server) const;
    // Whether the client's app is on this computer: an app that opens its installation, one of the
    // client's desktop entries among `applications`, or one of its programs. Never for `other`.
    bool isInstalled(const QString &server, const std::vector<platform::DesktopEntry> &applications) const;
    // Claude Desktop has no release for Linux, only community builds.
    bool runsOnLinux() const { return m_client != claudeDesktop; }
    // The client the picker starts at: the first that is installed, else the first that runs on
    // Linux.
    static ClientConfiguration startingClient(const QString &server);

    QString installIntro() const;
    QString installNote() const;
    // The line above the text to copy.
    QString instructions(SetupMethod method) const;
    // The text to copy: a command, a configuration snippet or the setup prompt.
    QString snippet(SetupMethod method, const QString &server) const;
    QString setupPrompt(const QString &server) const;

private:
    Client m_client;
};

} // namespace quillbrook::app
