/*
 * Checks ClaudeExtension, which turns a server path and optional icon bytes into a manifest, a
 * shell launcher and a zip bundle written into a folder. readBundle opens a written bundle with
 * libzip and returns each entry's bytes, host system and Unix mode, so the tests can compare the
 * archive with what manifest and launcherScript produce. The tests cover version normalisation,
 * the exact manifest text, shell quoting in the launcher, running the unpacked launcher, replacing
 * a bundle, and a write that fails in a forked child under a file-size limit and must leave the
 * earlier bundle in place.
 */
#include "clients/ClaudeExtension.h"

#include "clients/ClientInstaller.h"
#include "clients/ExtensionError.h"
#include "server/Tools.h"
#include "support/TemporaryFolder.h"

#include <QImage>
#include <QProcess>

#include <nlohmann/json.hpp>
#include <zip.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;

// The server path most tests give the extension; the launcher embeds it in single quotes.
const QString P = "/usr/lib/quillbrook/quillbrook-mcp";

// One archive entry as read back: its contents, the host system stored in the zip's external
// attributes, and the Unix mode taken from the upper 16 bits of those attributes.
struct Entry {
    QByteArray bytes;
    zip_uint8_t system = 0;
    mode_t mode = 0;
};

// Every entry of the archive, read back with libzip.
std::map<std::string, Entry> readBundle(const fs::path &bundle)
{
    int error = 0;
    zip_t *archive = zip_open(bundle.c_str(), ZIP_RDONLY, &error);
    // EXPECT rather than ASSERT, since a gtest ASSERT cannot return a value; on failure an empty
    // map comes back and the caller's size checks fail instead.
    EXPECT_TRUE(archive) << "zip_open: " << error;
    std::map<std::string, Entry> entries;
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t status;
        // The status gives the entry's name and uncompressed size; the size is used to size the
        // buffer before reading.
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &status);
        Entry entry;
        entry.bytes.resize(static_cast<qsizetype>(status.size));
        zip_file_t *file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        // zip_fread must return exactly the uncompressed size, so a short read is reported here.
        EXPECT_EQ(zip_fread(file, entry.bytes.data(), status.size), static_cast<zip_int64_t>(status.size));
        zip_fclose(file);
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &entry.system, &attributes);
        // Unix archivers keep st_mode in the high half of the external attributes: 0x81ED0000
        // shifted right by 16 is 0100755, a regular file with mode 0755.
        entry.mode = static_cast<mode_t>(attributes >> 16);
        entries[status.name] = entry;
    }
    zip_close(archive);
    return entries;
}

TEST(ClaudeExtension, SemanticVersion)
{
    // Versions are padded with zeros to three parts but never cut: "2" becomes "2.0.0", four parts
    // stay four, the empty part of "1..2" is dropped and an empty string gives "0.0.0".
    const std::pair<const char *, const char *> cases[] = {
        {"1.0", "1.0.0"}, {"2", "2.0.0"}, {"1.2.3.4", "1.2.3.4"}, {"1..2", "1.2.0"}, {"1.2.3", "1.2.3"}, {"", "0.0.0"}};
    for (const auto &[version, expected] : cases)
        EXPECT_EQ(ClaudeExtension::semanticVersion(version), expected) << version;
}

TEST(ClaudeExtension, Manifest)
{
    // Without an icon the manifest is compact JSON whose keys come in sorted order, as the
    // expected prefix shows, with tools just before version.
    const QByteArray manifest = ClaudeExtension(P).manifest();
    EXPECT_TRUE(manifest.startsWith(
        "{\"author\":{\"name\":\"Corvantis\"},\"compatibility\":{\"platforms\":[\"linux\"]},\"description\":\"Read-only "
        "access to your accounts, transactions and portfolios in MoneyMoney.\",\"display_name\":\"Quillbrook\","
        "\"homepage\":\"https://corvantis.io/quillbrook\",\"keywords\":[\"MoneyMoney\",\"banking\",\"finance\"],"
        "\"manifest_version\":\"0.3\",\"name\":\"quillbrook\",\"server\":{\"entry_point\":\"quillbrook\","
        "\"mcp_config\":{\"args\":[],\"command\":\"${__dirname}/quillbrook\"},\"type\":\"binary\"},\"tools\":[{"))
        << manifest.constData();
    EXPECT_TRUE(manifest.endsWith("}],\"version\":\"1.0.0\"}"));
    // No line feed anywhere means the whole manifest is a single line.
    EXPECT_FALSE(manifest.contains('\n'));

    const auto json = nlohmann::json::parse(manifest.toStdString());
    // The icon key appears only when icon bytes are given.
    EXPECT_FALSE(json.contains("icon"));
    const auto &definitions = Tools::definitions();
    ASSERT_EQ(json.at("tools").size(), definitions.size());
    // Each tool in the manifest carries only the name and description of the definition at the
    // same index, for all 12 definitions, with sql_query last.
    ASSERT_EQ(definitions.size(), 12u);
    for (std::size_t i = 0; i < definitions.size(); ++i)
        EXPECT_EQ(json["tools"][i], (nlohmann::json{{"description", definitions[i].value("description", "")},
                                                    {"name", definitions[i].at("name")}}));
    EXPECT_EQ(json["tools"].back().at("name"), "sql_query");

    // Any icon bytes, even ones that are not a PNG, make the manifest point at icon.png.
    const auto withIcon = nlohmann::json::parse(ClaudeExtension(P, QByteArray("png")).manifest().toStdString());
    EXPECT_EQ(withIcon.at("icon"), "icon.png");
}

TEST(ClaudeExtension, LauncherScript)
{
    // The launcher checks that the server is executable, exits 1 with a message on stderr if not,
    // and otherwise replaces itself with the server, passing every argument on.
    EXPECT_EQ(ClaudeExtension(P).launcherScript(),
              "#!/bin/sh\n"
              "# Starts Quillbrook's MCP server where Quillbrook is installed (written by Quillbrook, ADR 0018).\n"
              "server='/usr/lib/quillbrook/quillbrook-mcp'\n"
              "if [ ! -x \"$server\" ]; then\n"
              "  echo \"quillbrook: $server not found. Open Quillbrook and install the Claude extension again.\" >&2\n"
              "  exit 1\n"
              "fi\n"
              "exec \"$server\" \"$@\"\n");
    // A single quote in the path closes the quoted string, adds an escaped quote and reopens it,
    // so the whole path stays one shell word.
    EXPECT_TRUE(ClaudeExtension("/opt/it's/quillbrook-mcp").launcherScript().contains(
        "server='/opt/it'\\''s/quillbrook-mcp'\n"));
}

TEST(ClaudeExtension, BundleHoldsManifestLauncherAndIcon)
{
    const support::TemporaryFolder folder("extension");
    // appIconPNG must yield the bundled icon, a 512 by 512 PNG with an alpha channel.
    const auto icon = appIconPNG();
    ASSERT_TRUE(icon);
    const QImage picture = QImage::fromData(*icon, "PNG");
    EXPECT_EQ(picture.size(), QSize(512, 512));
    EXPECT_TRUE(picture.hasAlphaChannel());

    const ClaudeExtension extension(P, icon);
    // write returns the path of the bundle it created inside the given folder.
    const fs::path bundle = extension.write(folder.path());
    EXPECT_EQ(bundle, folder.path() / "Quillbrook.mcpb");
    auto entries = readBundle(bundle);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["manifest.json"].bytes, extension.manifest());
    EXPECT_EQ(entries["quillbrook"].bytes, extension.launcherScript());
    EXPECT_EQ(entries["icon.png"].bytes, *icon);
    // The launcher must record the Unix host system and an executable mode so its mode bits apply
    // when it is unpacked; the manifest is a plain readable file.
    EXPECT_EQ(entries["quillbrook"].system, ZIP_OPSYS_UNIX);
    EXPECT_EQ(entries["quillbrook"].mode, S_IFREG | 0755);
    EXPECT_EQ(entries["manifest.json"].mode, S_IFREG | 0644);
    // The staging folder is gone: the bundle is all that is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A second write replaces the first bundle.
    ClaudeExtension(P).write(folder.path());
    // The second extension has no icon, so the rewritten bundle holds two entries and keeps
    // nothing of the first one's icon.
    entries = readBundle(bundle);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries.contains("icon.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(ClaudeExtension, LauncherStartsTheServerFromAFolderWithAQuote)
{
    const support::TemporaryFolder folder("extension");
    const fs::path programs = folder.path() / "Anna's apps";
    fs::create_directory(programs);
    const fs::path server = programs / "quillbrook-mcp";
    // A small script at the server path prints each argument followed by a bar and then what it
    // read on stdin, so the output shows both how arguments were split and whether input reached
    // it.
    std::ofstream(server) << "#!/bin/sh\nprintf '%s|' \"$@\"\nprintf 'input:%s' \"$(cat)\"\n";
    fs::permissions(server, fs::perms(0755));
    // The server path runs through a folder whose name holds a single quote, which the launcher
    // must quote correctly.
    const fs::path bundle = ClaudeExtension(QString::fromStdString(server.string())).write(folder.path());
    const fs::path launcher = folder.path() / "quillbrook";
    {
        std::ofstream file(launcher, std::ios::binary);
        // The launcher is taken from the bundle rather than from launcherScript, so the test runs
        // exactly what was archived.
        const QByteArray script = readBundle(bundle)["quillbrook"].bytes;
        file.write(script.constData(), script.size());
    }

    QProcess run;
    // An argument with a space and one with a quote must reach the server as three separate
    // arguments, unchanged, along with the piped input.
    run.start("/bin/sh", {QString::fromStdString(launcher.string()), "one two", "--flag", "it's"});
    run.write("hello");
    run.closeWriteChannel();
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.readAllStandardOutput(), "one two|--flag|it's|input:hello");

    // With the server removed, the launcher's executable check fails and it must exit 1, naming
    // the missing path on stderr.
    fs::remove(server);
    QProcess missing;
    missing.start("/bin/sh", {QString::fromStdString(launcher.string())});
    ASSERT_TRUE(missing.waitForFinished(60000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_EQ(missing.readAllStandardError().toStdString(),
              "quillbrook: " + server.string() + " not found. Open Quillbrook and install the Claude extension again.\n");
}

TEST(ClaudeExtension, FailedWriteKeepsTheOldBundle)
{
    const support::TemporaryFolder folder("extension");
    const ClaudeExtension old(P);
    const fs::path bundle = old.write(folder.path());
    const auto before = readBundle(bundle);

    // The new bundle carries an icon that cannot be compressed; a file-size limit just above the
    // icon's size lets every staged file be written but not the zip that holds them all.
    QByteArray noise(64 * 1024, '\0');
    // A seeded generator gives the same incompressible bytes on every run.
    std::mt19937 random(12);
    for (char &byte : noise)
        byte = static_cast<char>(random());
    const ClaudeExtension larger(P, noise);
    (void)larger.manifest(); // the tool definitions are built before the fork
    // The file-size limit and the ignored signal are set only in a child process, so the test
    // runner keeps its own limits.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is the icon's size plus 100 bytes, 65636 in all: enough for each staged file,
        // not for a zip that holds the icon along with its headers and the other entries.
        const rlimit limit{static_cast<rlim_t>(noise.size() + 100), static_cast<rlim_t>(noise.size() + 100)};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            larger.write(folder.path());
        } catch (const ExtensionError &error) {
            // The exit code reports the outcome: 0 for the expected error text, 2 for any other
            // ExtensionError message, 1 if write returned normally; _exit skips the exit handlers
            // the child inherited.
            _exit(error.description().starts_with("The Claude extension could not be written: ") ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail as it should";

    // The bundle from before the fork must be intact and still the only file in the folder, so the
    // failed write left nothing staged behind.
    const auto after = readBundle(bundle);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.at("manifest.json").bytes, before.at("manifest.json").bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace quillbrook::app
