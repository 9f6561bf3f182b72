/*
 * Builds each client's install link from a small JSON config holding the server path. clientJson
 * serializes the config; two of the links Base64-encode that text first, and percentEncoded()
 * turns the result into plain ASCII that can stand as a query value.
 */
#include "clients/ClientInstallation.h"

#include "clients/ClientJson.h"

namespace quillbrook::app {

namespace {

std::string pathText(const QString &server)
{
    return server.toStdString();
}

} // namespace

QByteArray ClientInstallation::percentEncoded(const QByteArray &text)
{
    // For example, a space (0x20) becomes %20, and é, whose UTF-8 bytes are C3 A9, becomes %C3%A9.
    // Reserving three bytes per input byte covers the case where every byte is encoded.
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
                                byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

QByteArray ClientInstallation::cursorLink(const QString &server)
{
    const nlohmann::json config{{"args", nlohmann::json::array()}, {"command", pathText(server)}};
    // Base64 can contain +, / and =, which percentEncoded turns into %2B, %2F and %3D.
    return "cursor://anysphere.cursor-deeplink/mcp/install?name=quillbrook&config=" +
           percentEncoded(clientJson(config).toBase64());
}

QByteArray ClientInstallation::vsCodeLink(const QString &server)
{
    const nlohmann::json config{{"command", pathText(server)}, {"name", "quillbrook"}, {"type", "stdio"}};
    // This link carries the JSON itself, percent-encoded, as its entire query.
    return "vscode:mcp/install?" + percentEncoded(clientJson(config));
}

QByteArray ClientInstallation::lmStudioLink(const QString &server)
{
    const nlohmann::json config{{"command", pathText(server)}};
    return "lmstudio://add_mcp?name=quillbrook&config=" + percentEncoded(clientJson(config).toBase64());
}

} // namespace quillbrook::app
