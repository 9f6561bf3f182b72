/*
 * Builds the desktop-extension bundle as a zip archive. manifest() renders the manifest JSON from
 * the tool definitions and the server version, and launcherScript() renders a shell script that
 * execs the stored server path. write() creates both files, and the icon when there is one, in a
 * StagingFolder under the target folder. zip() then archives the staging folder's regular files,
 * and write() renames that archive over the bundle path, so the old bundle is replaced in one step
 * or not at all. Every failure becomes an ExtensionError, and the StagingFolder destructor removes
 * the staging folder and whatever is still in it, on success and on failure alike.
 */
#include "clients/ClaudeExtension.h"

#include "clients/ClientJson.h"
#include "clients/ExtensionError.h"
#include "clients/ShellWord.h"
#include "texts/AppLinuxTexts.h"
#include "tools/QuillbrookServer.h"
#include "tools/Tools.h"

#include <zip.h>

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillbrook::app {

namespace {

namespace fs = std::filesystem;

// Written into the manifest's author name and homepage fields.
constexpr const char *author = "Corvantis";
constexpr const char *homepage = "https://corvantis.io/quillbrook";

std::string systemError(const std::string &what, int error)
{
    // Gives "<what>: <message>", with the message taken from std::strerror, so callers must
    // capture errno before any other call can change it.
    return what + ": " + std::strerror(error);
}

// Writes `bytes` as a new file `path` with exactly `mode`, whatever the umask.
void writeFile(const fs::path &path, const QByteArray &bytes, mode_t mode)
{
    // O_EXCL with O_NOFOLLOW refuses an existing file or symbolic link at path, so the bytes never
    // land in a file that was already there. The file is created at 0600 and gets its final mode
    // from fchmod only after every byte is in, because the creation mode would be cut down by the
    // umask.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
        throw ExtensionError(systemError(path.string(), errno));
    qsizetype written = 0;
    // write() may accept fewer bytes than asked, so it loops until bytes.size() bytes are written,
    // and a write interrupted by a signal (EINTR) is retried.
    while (written < bytes.size()) {
        const ssize_t put = ::write(file, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            // errno is saved first because close() may overwrite it.
            const int error = errno;
            close(file);
            throw ExtensionError(systemError(path.string(), error));
        }
        written += put;
    }
    // fchmod sets the mode exactly, so a 0755 launcher stays 0755 even under a umask of 077.
    if (fchmod(file, mode) != 0 || close(file) != 0)
        throw ExtensionError(systemError(path.string(), errno));
}

// A fresh folder inside `parent`, removed with its files when the object goes.
class StagingFolder {
public:
    explicit StagingFolder(const fs::path &parent)
    {
        // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the
        // folder with mode 0700, so the pattern must be a writable buffer and afterwards holds the
        // folder's path.
        std::string pattern = (parent / "staging-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw ExtensionError(systemError(parent.string(), errno));
        m_path = pattern;
    }
    ~StagingFolder()
    {
        std::error_code ignored;
        // Errors are swallowed because a destructor must not throw. By the time this runs after a
        // successful write(), the bundle has already been renamed out, so only the staged files
        // go.
        fs::remove_all(m_path, ignored);
    }
    // Copying is deleted so that exactly one object owns the folder and removes it.
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

std::string zipError(zip_t *archive)
{
    // The message for the archive's last error; it must be read before zip_discard frees the
    // archive.
    return zip_strerror(archive);
}

} // namespace

ClaudeExtension::ClaudeExtension(QString server, std::optional<QByteArray> icon)
    : m_server(std::move(server)), m_icon(std::move(icon))
{
}

QByteArray ClaudeExtension::manifest() const
{
    // Each tool entry keeps only name and description, with an empty description when the
    // definition has none; at() throws if a definition lacks a name.
    nlohmann::json tools = nlohmann::json::array();
    for (const auto &definition : tools::Tools::definitions())
        tools.push_back({{"description", definition.value("description", std::string())},
                         {"name", definition.at("name").get<std::string>()}});
    // The server's command is the launcher script that write() stores beside the manifest under
    // the name "quillbrook", with no arguments. The version is padded to three pieces by
    // semanticVersion.
    nlohmann::json manifest{
        {"author", {{"name", author}}},
        {"compatibility", {{"platforms", nlohmann::json::array({std::string(AppLinuxTexts::extensionPlatform.onLinux)})}}},
        {"description", "Read-only access to your accounts, transactions and portfolios in MoneyMoney."},
        {"display_name", "Quillbrook"},
        {"homepage", homepage},
        {"keywords", nlohmann::json::array({"MoneyMoney", "banking", "finance"})},
        {"manifest_version", "0.3"},
        {"name", "quillbrook"},
        {"server",
         {{"entry_point", "quillbrook"},
          {"mcp_config", {{"args", nlohmann::json::array()}, {"command", "${__dirname}/quillbrook"}}},
          {"type", "binary"}}},
        {"tools", tools},
        {"version", semanticVersion(QString::fromUtf8(tools::QuillbrookServer::version.data(),
                                                      static_cast<qsizetype>(tools::QuillbrookServer::version.size())))
                        .toStdString()},
    };
    // The icon is named only when write() will also store icon.png; both decisions depend on
    // m_icon.
    if (m_icon)
        manifest["icon"] = "icon.png";
    return clientJson(manifest);
}

QByteArray ClaudeExtension::launcherScript() const
{
    const QByteArray comment(AppLinuxTexts::launcherComment.onLinux.data(),
                             static_cast<qsizetype>(AppLinuxTexts::launcherComment.onLinux.size()));
    // The server path is single-quoted for the shell, so spaces or metacharacters stay inside one
    // word. The script refuses a path that is not executable, and exec replaces the shell with the
    // server, passing every argument ("$@") and the inherited standard input and output.
    return "#!/bin/sh\n" + comment + "\n" + "server=" + singleQuoted(m_server).toUtf8() +
           "\n"
           "if [ ! -x \"$server\" ]; then\n"
           "  echo \"quillbrook: $server not found. Open Quillbrook and install the Claude extension again.\" >&2\n"
           "  exit 1\n"
           "fi\n"
           "exec \"$server\" \"$@\"\n";
}

fs::path ClaudeExtension::write(const fs::path &folder) const
{
    // Created inside folder so that the final rename stays on one file system, where rename
    // replaces the target atomically.
    const StagingFolder staging(folder);
    writeFile(staging.path() / "manifest.json", manifest(), 0644);
    writeFile(staging.path() / "quillbrook", launcherScript(), 0755);
    if (m_icon)
        writeFile(staging.path() / "icon.png", *m_icon, 0644);

    // The new bundle replaces the old one only once it is complete.
    const fs::path bundle = folder / fileName;
    // The archive is built inside the staging folder under its final name; zip() skips this path
    // so the archive never contains itself.
    const fs::path partial = staging.path() / fileName;
    zip(staging.path(), partial);
    // rename swaps in the new bundle in one step. If it fails, the staging destructor removes the
    // partial archive and the old bundle stays.
    if (rename(partial.c_str(), bundle.c_str()) != 0)
        throw ExtensionError(systemError(bundle.string(), errno));
    return bundle;
}

QString ClaudeExtension::semanticVersion(const QString &version)
{
    // For example, "2.1" splits into "2" and "1" and becomes "2.1.0"; "1..2" drops the empty piece
    // and becomes "1.2.0"; an empty version becomes "0.0.0". Four or more pieces are kept
    // unchanged.
    QStringList pieces = version.split('.', Qt::SkipEmptyParts);
    while (pieces.size() < 3)
        pieces.append("0");
    return pieces.join('.');
}

void ClaudeExtension::zip(const fs::path &folder, const fs::path &destination)
{
    std::vector<fs::path> files;
    std::error_code error;
    // Only the top level is read, and only regular files are kept. error is shared by the
    // iterator's constructor, increment and is_regular_file, so the loop stops at the first
    // failure, which is thrown below.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->is_regular_file(error) && it->path() != destination)
            files.push_back(it->path());
    if (error)
        throw ExtensionError(systemError(folder.string(), error.value()));
    // Sorting gives the archive a fixed entry order, whatever order the directory listing comes
    // in.
    std::sort(files.begin(), files.end());

    int openError = 0;
    // ZIP_TRUNCATE empties any archive already at destination; libzip writes the entries only at
    // zip_close.
    zip_t *archive = zip_open(destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        // Without an archive there is nothing to ask for a message, so zip_open's error code is
        // turned into text through a zip_error_t.
        zip_error_t details;
        zip_error_init_with_code(&details, openError);
        const std::string text = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw ExtensionError(text);
    }
    for (const auto &file : files) {
        // The file's mode is read so that the archive keeps it, for example 0755 for the launcher.
        struct stat status {};
        if (stat(file.c_str(), &status) != 0) {
            const int statError = errno;
            zip_discard(archive);
            throw ExtensionError(systemError(file.string(), statError));
        }
        // Entries are named by file name alone, so the archive is flat. zip_source_file covers the
        // whole file (start 0, length -1). If adding fails, the source still belongs to this code
        // and is freed here.
        zip_source_t *source = zip_source_file(archive, file.c_str(), 0, -1);
        const zip_int64_t index =
            source ? zip_file_add(archive, file.filename().c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            const std::string text = zipError(archive);
            zip_discard(archive);
            throw ExtensionError(text);
        }
        // Unix modes go in the upper half of the external attributes, beside the file type.
        const zip_uint32_t attributes = static_cast<zip_uint32_t>(S_IFREG | (status.st_mode & 07777)) << 16;
        // ZIP_OPSYS_UNIX marks the attributes as Unix ones. For example, a 0755 file gives
        // (0100000 | 0755) << 16.
        if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             attributes) != 0) {
            const std::string text = zipError(archive);
            zip_discard(archive);
            throw ExtensionError(text);
        }
    }
    // zip_close is where the archive is actually written. On failure the archive is discarded and
    // any partly written destination is removed, leaving the staging folder to StagingFolder.
    if (zip_close(archive) != 0) {
        const std::string text = zipError(archive);
        zip_discard(archive);
        std::error_code ignored;
        fs::remove(destination, ignored);
        throw ExtensionError(text);
    }
}

} // namespace quillbrook::app
