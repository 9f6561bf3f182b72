#include "updates/PackageIdentity.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace quillbrook::app {

namespace {

// Control archives hold a few small text files; anything larger is no package of ours.
constexpr la_int64_t maximumControlArchive = 4 * 1024 * 1024;
constexpr la_int64_t maximumControlFile = 256 * 1024;
// What the control archive may unpack to on the way to its control file: a few small files, where
// a compressed bomb would cost seconds per gigabyte.
constexpr la_int64_t maximumUnpackedControl = 16 * 1024 * 1024;

using Archive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

Archive newReader()
{
    return Archive(archive_read_new(), &archive_read_free);
}

// The current entry's data, or nothing when it is larger than `limit` or cannot be read.
std::optional<QByteArray> readEntry(struct archive *reader, struct archive_entry *entry, la_int64_t limit)
{
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limit)
        return std::nullopt;
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return data;
        if (data.size() + got > limit)
            return std::nullopt;
        data.append(buffer, static_cast<qsizetype>(got));
    }
}

// dpkg's own member order: "debian-binary" ("2.x"), then "control.tar" with or without compression.
std::optional<QByteArray> controlArchive(const QString &path)
{
    const Archive reader = newReader();
    archive_read_support_format_ar(reader.get());
    archive_read_support_filter_none(reader.get());
    const QByteArray file = QFile::encodeName(path);
    if (archive_read_open_filename(reader.get(), file.constData(), 16384) != ARCHIVE_OK)
        return std::nullopt;
    struct archive_entry *entry = nullptr;
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK
        || QByteArray(archive_entry_pathname(entry)) != "debian-binary")
        return std::nullopt;
    const auto format = readEntry(reader.get(), entry, 64);
    if (!format || !format->startsWith("2."))
        return std::nullopt;
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK
        || !QByteArray(archive_entry_pathname(entry)).startsWith("control.tar"))
        return std::nullopt;
    return readEntry(reader.get(), entry, maximumControlArchive);
}

std::optional<QByteArray> controlFile(const QByteArray &archive)
{
    const Archive reader = newReader();
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_memory(reader.get(), archive.constData(), static_cast<size_t>(archive.size()))
        != ARCHIVE_OK)
        return std::nullopt;
    struct archive_entry *entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const QByteArray name = archive_entry_pathname(entry);
        if ((name == "./control" || name == "control") && archive_entry_filetype(entry) == AE_IFREG)
            return readEntry(reader.get(), entry, maximumControlFile);
        // Going on unpacks this entry to skip it: not when that would pass the bound. The bytes
        // unpacked so far count the headers as well (the filter's output, before the tar format).
        const la_int64_t unpacked = archive_filter_bytes(reader.get(), 0);
        const la_int64_t skipped = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (unpacked < 0 || skipped < 0 || unpacked + skipped > maximumUnpackedControl)
            return std::nullopt;
    }
    return std::nullopt;
}

// A field of the control file's one paragraph; continuation lines (starting with a space) belong
// to the field before.
QString field(const QByteArray &control, const QByteArray &name)
{
    for (const QByteArray &line : control.split('\n')) {
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return {};
}

} // namespace

std::optional<PackageIdentity> readPackageIdentity(const QString &path)
{
    const auto archive = controlArchive(path);
    if (!archive)
        return std::nullopt;
    const auto control = controlFile(*archive);
    if (!control)
        return std::nullopt;
    PackageIdentity identity{field(*control, "Package"), field(*control, "Version")};
    if (identity.name.isEmpty() || identity.version.isEmpty())
        return std::nullopt;
    return identity;
}

} // namespace quillbrook::app
