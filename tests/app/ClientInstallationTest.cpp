/*
 * Tests the install links built for three MCP clients. It checks exact bytes for one worked path,
 * checks that each link passes Qt's strict URL parser unchanged, and checks that decoding a link
 * gives back the expected JSON for paths with awkward characters. The `configuration` helper
 * reverses the encoding so those checks can compare parsed JSON. The encoding-details test pins
 * down padding, percent escapes and non-ASCII bytes.
 */
#include "clients/ClientInstallation.h"

#include <QByteArray>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <utility>

namespace quillbrook::app {
namespace {

// The byte-for-byte expectations below are literal encodings of this exact path, so changing it
// invalidates them.
const QString examplePath = "/Applications/Quillbrook.app/Contents/MacOS/quillbrook-mcp";

// The configuration inside a link: the text after `prefix`, percent-decoded and, for Cursor and
// LM Studio, base64-decoded.
nlohmann::json configuration(const QByteArray &link, const QByteArray &prefix, bool base64)
{
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. A mismatch is reported, and decoding still goes on.
    EXPECT_TRUE(link.startsWith(prefix)) << link.constData();
    // Percent-decoding comes first, because any base64 padding arrives escaped (for example
    // "%3D%3D").
    QByteArray text = QByteArray::fromPercentEncoding(link.mid(prefix.size()));
    if (base64)
        text = QByteArray::fromBase64(text, QByteArray::AbortOnBase64DecodingErrors);
    // nlohmann::json::parse throws on invalid text, which fails the calling test with an
    // exception.
    return nlohmann::json::parse(text.toStdString());
}

const QByteArray cursorPrefix = "cursor://anysphere.cursor-deeplink/mcp/install?name=quillbrook&config=";
// Unlike the other two, this link has no name= parameter: the whole query is the percent-encoded
// JSON.
const QByteArray vsCodePrefix = "vscode:mcp/install?";
const QByteArray lmStudioPrefix = "lmstudio://add_mcp?name=quillbrook&config=";

TEST(ClientInstallation, WorkedExamplesByteForByte)
{
    // The trailing "%3D%3D" is base64 padding, percent-escaped. The third link's configuration
    // needs no padding for this path.
    EXPECT_EQ(ClientInstallation::cursorLink(examplePath),
              "cursor://anysphere.cursor-deeplink/mcp/install?name=quillbrook&config="
              "eyJhcmdzIjpbXSwiY29tbWFuZCI6Ii9BcHBsaWNhdGlvbnMvUXVpbGxicm9vay5hcHAvQ29udGVudHMvTWFjT1MvcXVpbGxicm9vay1tY3AifQ%"
              "3D%3D");
    // The keys appear in alphabetical order, so this expectation depends on the link builder
    // emitting them that way.
    EXPECT_EQ(ClientInstallation::vsCodeLink(examplePath),
              "vscode:mcp/install?%7B%22command%22%3A%22%2FApplications%2FQuillbrook.app%2FContents%2FMacOS%2Fquillbrook-"
              "mcp%22%2C%22name%22%3A%22quillbrook%22%2C%22type%22%3A%22stdio%22%7D");
    EXPECT_EQ(ClientInstallation::lmStudioLink(examplePath),
              "lmstudio://add_mcp?name=quillbrook&config="
              "eyJjb21tYW5kIjoiL0FwcGxpY2F0aW9ucy9RdWlsbGJyb29rLmFwcC9Db250ZW50cy9NYWNPUy9xdWlsbGJyb29rLW1jcCJ9");
}

TEST(ClientInstallation, LinksSurviveAStrictUrlParser)
{
    for (const QByteArray &link : {ClientInstallation::cursorLink(examplePath), ClientInstallation::vsCodeLink(examplePath),
                                   ClientInstallation::lmStudioLink(examplePath)}) {
        // StrictMode rejects any character a URL may not contain. The equality below also shows Qt
        // re-encodes nothing.
        const QUrl url = QUrl::fromEncoded(link, QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << link.constData();
        EXPECT_EQ(url.toEncoded(), link);
    }
}

TEST(ClientInstallation, ConfigurationsHoldThePathExactly)
{
    // The cases cover characters JSON must escape, shell metacharacters, multi-byte UTF-8 and
    // control characters.
    const struct {
        const char *name;
        QString path;
    } cases[] = {
        {"plain", "/usr/lib/quillbrook/quillbrook-mcp"},
        {"space", "/home/anna/My Apps/quillbrook-mcp"},
        {"double quote and backslash", "/opt/a\"b\\c/quillbrook-mcp"},
        {"single quote and dollar", "/home/o'brien/$HOME/`x`/quillbrook-mcp"},
        {"outside ASCII", QString::fromUtf8("/home/zoë/Programme/日本/quillbrook-mcp")},
        {"control characters", "/tmp/a\nb\tc/quillbrook-mcp"},
    };
    for (const auto &[name, path] : cases) {
        SCOPED_TRACE(name);
        // toStdString yields UTF-8, which is what the decoded JSON carries for non-ASCII paths.
        const std::string expected = path.toStdString();
        const auto cursor = configuration(ClientInstallation::cursorLink(path), cursorPrefix, true);
        // Only this configuration carries an empty "args" array.
        EXPECT_EQ(cursor, (nlohmann::json{{"args", nlohmann::json::array()}, {"command", expected}}));
        const auto vsCode = configuration(ClientInstallation::vsCodeLink(path), vsCodePrefix, false);
        EXPECT_EQ(vsCode, (nlohmann::json{{"command", expected}, {"name", "quillbrook"}, {"type", "stdio"}}));
        const auto lmStudio = configuration(ClientInstallation::lmStudioLink(path), lmStudioPrefix, true);
        EXPECT_EQ(lmStudio, (nlohmann::json{{"command", expected}}));

        // Every byte after the fixed prefix is an unreserved character or a percent escape.
        const std::pair<QByteArray, QByteArray> links[] = {{ClientInstallation::cursorLink(path), cursorPrefix},
                                                           {ClientInstallation::vsCodeLink(path), vsCodePrefix},
                                                           {ClientInstallation::lmStudioLink(path), lmStudioPrefix}};
        // Each byte must be alphanumeric or one of "-_.~%", so no client-side URL handling can
        // alter the payload.
        for (const auto &[link, prefix] : links)
            for (const char c : link.mid(prefix.size()))
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || QByteArray("-_.~%").contains(c))
                    << link.constData();
    }
}

TEST(ClientInstallation, EncodingDetails)
{
    // A space is %20 in the VS Code link and only inside the base64 in the others.
    const QString spaced = "/home/anna/My Apps/quillbrook-mcp";
    EXPECT_TRUE(ClientInstallation::vsCodeLink(spaced).contains("My%20Apps"));
    EXPECT_FALSE(ClientInstallation::cursorLink(spaced).contains("%20"));
    // A padded base64 never leaves a bare "=" after "config=".
    for (const QString &path : {examplePath, spaced, QString("/a"), QString("/ab"), QString("/abc")}) {
        // The + 7 skips the seven characters of "config=". The test paths differ in length by one
        // character each, so the JSON length passes through every remainder modulo 3 and so every
        // base64 padding count.
        for (const QByteArray &link : {ClientInstallation::cursorLink(path), ClientInstallation::lmStudioLink(path)})
            EXPECT_FALSE(link.mid(link.indexOf("config=") + 7).contains('=')) << link.constData();
    }
    // Characters outside ASCII: their UTF-8 bytes, upper-case hexadecimal.
    EXPECT_TRUE(ClientInstallation::vsCodeLink(QString::fromUtf8("/zoë")).contains("%2Fzo%C3%AB%22"));
    // A double quote in the path is escaped by the JSON before encoding: \" is %5C%22.
    EXPECT_TRUE(ClientInstallation::vsCodeLink("/a\"b").contains("%2Fa%5C%22b%22"));
    // Only A–Z, a–z, 0–9 and "-_.~" stay literal. A space becomes %20 rather than "+", and "+"
    // itself becomes %2B.
    EXPECT_EQ(ClientInstallation::percentEncoded("Az09-_.~ +/={}\":,"), "Az09-_.~%20%2B%2F%3D%7B%7D%22%3A%2C");
}

} // namespace
} // namespace quillbrook::app
