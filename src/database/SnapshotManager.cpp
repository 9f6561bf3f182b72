#include "database/SnapshotManager.h"

#include "database/CancellationError.h"
#include "database/DatabaseFileError.h"
#include "database/SnapshotError.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/FileClone.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessInfo.h"
#include "platform/Uuid.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace quillbrook {

namespace {

constexpr std::string_view filePrefix = "MoneyMoney-";

// The header magic of an SQLite rollback journal that still has to be played back.
constexpr std::array<unsigned char, 8> hotJournalMagic{0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};

std::string snapshotFileName()
{
    std::string name(filePrefix);
    name += std::to_string(platform::currentProcessId());
    name += '-';
    name += platform::randomUuid();
    name += ".sqlite";
    return name;
}

// The process id in an orphan's name: the decimal text between the prefix and
// the next "-"; 0 when that is not a 32-bit number.
pid_t processIdInName(std::string_view name)
{
    std::string_view text = name.substr(filePrefix.size());
    text = text.substr(0, text.find('-'));
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

std::vector<std::string> listNames(const std::filesystem::path &directory)
{
    std::vector<std::string> names;
    DIR *folder = opendir(directory.c_str());
    if (!folder)
        return names;
    while (const dirent *entry = readdir(folder))
        names.emplace_back(entry->d_name);
    closedir(folder);
    return names;
}

} // namespace

SnapshotManager::SnapshotManager(MoneyMoneyLocation location, std::filesystem::path directory)
    : location(std::move(location)), directory(std::move(directory)), clone(platform::cloneFile)
{
}

std::filesystem::path SnapshotManager::defaultDirectory()
{
    // Not the shared /tmp, where another user could create the folder first. The cache folder is
    // the user's own and usually on the file system of MoneyMoney's data, so copies are clones.
    return std::filesystem::path(platform::cacheDirectory()) / ownFolderName / "snapshots";
}

FileFingerprint SnapshotManager::fingerprint() const
{
    struct stat status{};
    if (stat(location.databaseURL.c_str(), &status) != 0) {
        const int error = errno;
        if (error == EPERM || error == EACCES)
            throw SnapshotError::accessDenied(location.databaseURL);
        if (error == ENOENT)
            throw SnapshotError::databaseNotFound(location.databaseURL);
        throw SnapshotError::cloneFailed(error);
    }
    // A folder or a pipe would make a copy fail with a system text that tells the user nothing.
    if (S_ISDIR(status.st_mode))
        throw DatabaseFileError::folder(location.databaseURL);
    if (!S_ISREG(status.st_mode))
        throw DatabaseFileError::notRegular(location.databaseURL);
    return FileFingerprint{static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                           static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                           static_cast<std::uint64_t>(status.st_ino)};
}

Snapshot SnapshotManager::makeSnapshot(std::chrono::nanoseconds timeout, std::stop_token stop) const
{
    prepareDirectory();
    removeOrphans();
    const auto deadline = platform::ContinuousClock::now() + timeout;
    for (;;) {
        if (auto snapshot = attempt())
            return *snapshot;
        if (platform::ContinuousClock::now() >= deadline)
            throw SnapshotError::busy();
        if (!platform::sleepUntil(platform::ContinuousClock::now() + retryInterval, stop))
            throw CancellationError();
    }
}

void SnapshotManager::discard(const Snapshot &snapshot) const
{
    unlink(snapshot.url.c_str());
}

void SnapshotManager::removeLeftovers() const
{
    struct stat status{};
    if (lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    try {
        prepareDirectory();
        removeOrphans();
    } catch (...) {
        // The next copy reports what is wrong with the folder.
    }
}

bool SnapshotManager::journalIsHot() const
{
    const int descriptor = open(location.journalURL().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return false;
    std::array<unsigned char, 8> header{};
    std::size_t filled = 0;
    while (filled < header.size()) {
        const ssize_t got = read(descriptor, header.data() + filled, header.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            filled = 0;
            break;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    close(descriptor);
    return filled == header.size() && header == hotJournalMagic;
}

std::optional<Snapshot> SnapshotManager::attempt() const
{
    if (journalIsHot())
        return std::nullopt;
    const FileFingerprint before = fingerprint();

    std::filesystem::path target;
    try {
        target = directory / snapshotFileName();
    } catch (const std::system_error &error) {
        throw SnapshotError::cloneFailed(error.code().value());
    }

    if (const int error = clone(location.databaseURL.string(), target.string()); error != 0) {
        if (error == EACCES || error == EPERM)
            throw SnapshotError::accessDenied(location.databaseURL);
        throw SnapshotError::cloneFailed(error);
    }

    // The copy carries this process's id, so orphan removal would leave it in
    // place as long as this process runs: every path that gives no snapshot
    // deletes it here.
    FileFingerprint after;
    try {
        after = fingerprint();
    } catch (...) {
        unlink(target.c_str());
        throw;
    }
    if (after != before || journalIsHot()) {
        unlink(target.c_str());
        return std::nullopt;
    }
    return Snapshot{std::move(target), before};
}

void SnapshotManager::removeOrphans() const
{
    const pid_t own = platform::currentProcessId();
    for (const std::string &name : listNames(directory)) {
        if (!name.starts_with(filePrefix))
            continue;
        const pid_t owner = processIdInName(name);
        if (owner != own && platform::processIsGone(owner))
            unlink((directory / name).c_str());
    }
}

void SnapshotManager::prepareDirectory() const
{
    // Copies of the database go in here: it must be this user's own private folder, not a link
    // planted by someone else. So must the folder of ours that holds it; the folders above are the
    // user's, links included.
    if (const std::filesystem::path parent = directory.parent_path(); parent.filename() == ownFolderName) {
        if (const auto unfit = platform::preparePrivateFolder(parent))
            throw SnapshotFolderError(parent, *unfit);
    }
    if (const auto unfit = platform::preparePrivateFolder(directory))
        throw SnapshotFolderError(directory, *unfit);
}

} // namespace quillbrook
