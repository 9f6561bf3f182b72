#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

namespace quillbrook::app {

// The desktop-extension bundle through which Claude Desktop installs Quillbrook: a zip archive
// of the manifest, a launcher script that starts quillbrook-mcp where Quillbrook is installed
// (so the extension keeps working across updates in place), and the icon when there is one.
class ClaudeExtension {
public:
    static constexpr const char *fileName = "Quillbrook.mcpb";

    // `server`: the file-system path of quillbrook-mcp; `icon`: PNG bytes.
    explicit ClaudeExtension(QString server, std::optional<QByteArray> icon = std::nullopt);

    const QString &server() const { return m_server; }
    const std::optional<QByteArray> &icon() const { return m_icon; }

    // The bytes of "manifest.json": compact JSON, keys sorted, slashes plain.
    QByteArray manifest() const;
    // The bytes of the launcher script "quillbrook" (mode 0755 in the bundle).
    QByteArray launcherScript() const;

    // Writes the bundle as `folder`/Quillbrook.mcpb and returns its path. The files are staged in a
    // fresh folder inside `folder` and zipped under a temporary name that then replaces the old
    // bundle, so a failed write leaves the old bundle as it was and no staging behind. `folder`
    // should be the private temporary folder: the bundle decides what Claude Desktop runs.
    // Throws ExtensionError.
    std::filesystem::path write(const std::filesystem::path &folder) const;

    // "1.0" → "1.0.0": the pieces between dots, empty ones dropped, filled up with "0" to three.
    static QString semanticVersion(const QString &version);

    // Zips the files directly in `folder` (no folder entry) into `destination`, keeping their Unix
    // modes. Throws ExtensionError.
    static void zip(const std::filesystem::path &folder, const std::filesystem::path &destination);

private:
    QString m_server;
    std::optional<QByteArray> m_icon;
};

} // namespace quillbrook::app
