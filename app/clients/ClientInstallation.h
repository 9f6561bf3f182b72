#pragma once

#include <QByteArray>
#include <QString>

namespace quillbrook::app {

// The install links of the three client apps that add an MCP server from a link after the user
// confirms. Each takes the file-system path of quillbrook-mcp and gives the link's bytes (plain
// ASCII, already percent-encoded): they are handed to the client app as they are, so the bytes
// never go through a URL parser that might re-encode them.
class ClientInstallation {
public:
    ClientInstallation() = delete;

    static QByteArray cursorLink(const QString &server);
    static QByteArray vsCodeLink(const QString &server);
    static QByteArray lmStudioLink(const QString &server);

    // `text` with every byte of its UTF-8 form outside A-Z, a-z, 0-9 and "-_.~" written as "%" and
    // two upper-case hexadecimal digits.
    static QByteArray percentEncoded(const QByteArray &text);
};

} // namespace quillbrook::app
