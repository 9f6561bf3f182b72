/*
 * Tests SnapshotManager, which copies MoneyMoney's live database file into a private per-user
 * folder and returns a Snapshot that names the copy and holds the live file's fingerprint.
 * makeSnapshot retries until its deadline while the journal is hot or while the live file changes
 * during the copy. It deletes copies that failed or raced a write, removes copies left by ended
 * processes, and checks the folder's owner, type and mode. The manager's clone hook lets tests
 * simulate writes during a copy. platform::cloneFile and cloneFileWith are tested at the end,
 * including the fallback from in-kernel copying to reading and writing.
 */
#include "database/SnapshotManager.h"

#include "database/CancellationError.h"
#include "database/DatabaseFileError.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SnapshotError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "platform/FileClone.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "support/ThrownBy.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace quillbrook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The eight bytes a journal must begin with for the manager to treat it as hot and wait. Journals
// that are shorter or hold other bytes do not block.
const std::string hotMagic("\xD9\xD5\x05\xF9\x20\xA1\x63\xD7", 8);

using support::ScopedEnvironment;
using support::TemporaryFolder;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const fs::path &path, const std::string &contents)
{
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line runs.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

void appendFile(const fs::path &path, const std::string &contents)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << contents;
}

std::set<std::string> namesIn(const fs::path &folder)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The id of a process that has ended and been reaped.
pid_t deadProcessId()
{
    // The child exits at once and the parent reaps it, so the returned id belongs to no running
    // process, at least until the system reuses it.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A live MoneyMoney database and a snapshot folder inside one temporary folder.
class SnapshotManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(live.parent_path());
        // Copying looks only at the file, so most cases do with a stand-in.
        writeFile(live, std::string(3 * 4096, 'd'));
        // A short retry interval keeps the waits for a hot journal or a changing file within the
        // 50 ms default deadline.
        manager.retryInterval = 5ms;
    }

    // Calls makeSnapshot with the given deadline and returns the SnapshotError it throws. If
    // nothing is thrown, it records a failure and returns busy(), so the caller's checks fail too.
    SnapshotError snapshotError(std::chrono::nanoseconds timeout = 50ms)
    {
        try {
            manager.makeSnapshot(timeout);
        } catch (const SnapshotError &error) {
            return error;
        }
        ADD_FAILURE() << "no SnapshotError";
        return SnapshotError::busy();
    }

    TemporaryFolder root{"qb-snapshots"};
    fs::path live = root.path() / "MoneyMoney/Database/MoneyMoney.sqlite";
    fs::path journal = root.path() / "MoneyMoney/Database/MoneyMoney.sqlite-journal";
    fs::path folder = root.path() / "tmp/io.corvantis.quillbrook-test";
    // The live file and the snapshot folder both sit inside root, so each test starts from an
    // empty folder that is removed along with root.
    SnapshotManager manager{MoneyMoneyLocation{live}, folder};
};

TEST_F(SnapshotManagerTest, SnapshotIsAPrivateByteForByteCopyNamedAfterTheProcess)
{
    fixtures::createEncryptedDatabase(live.string(), "secret",
                                      {"CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT)",
                                       "INSERT INTO accounts (name) VALUES ('Girokonto'), ('Tagesgeld')"});
    const auto liveBefore = readFile(live);
    const Snapshot snapshot = manager.makeSnapshot(10s);

    EXPECT_EQ(snapshot.url.parent_path(), folder);
    // The name is "MoneyMoney-", this process's id, an upper-case version-4 UUID (version digit 4,
    // variant digit 8, 9, A or B), and ".sqlite".
    const std::regex name("MoneyMoney-" + std::to_string(getpid()) +
                          "-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.sqlite");
    EXPECT_TRUE(std::regex_match(snapshot.url.filename().string(), name)) << snapshot.url;
    EXPECT_EQ(readFile(snapshot.url), liveBefore);
    EXPECT_EQ(snapshot.fingerprint, manager.fingerprint());
    EXPECT_EQ(readFile(live), liveBefore);

    struct stat copy{};
    ASSERT_EQ(stat(snapshot.url.c_str(), &copy), 0);
    // The copy is readable only by its owner. lstat checks the folder itself, not a link target,
    // and finds it at 0700.
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    struct stat directory{};
    ASSERT_EQ(lstat(folder.c_str(), &directory), 0);
    EXPECT_EQ(directory.st_mode & 07777, 0700u);

    // A second snapshot of an unchanged file gets a fresh name but the same fingerprint.
    const Snapshot second = manager.makeSnapshot(10s);
    EXPECT_NE(second.url, snapshot.url);
    EXPECT_EQ(second.fingerprint, snapshot.fingerprint);

    manager.discard(snapshot);
    EXPECT_FALSE(fs::exists(snapshot.url));
    EXPECT_TRUE(fs::exists(second.url));
    // Discarding a copy removes only that copy. The second discard of the same snapshot must not
    // throw.
    manager.discard(snapshot); // a second discard is harmless
}

TEST_F(SnapshotManagerTest, FingerprintFollowsSizeModificationTimeAndInode)
{
    const FileFingerprint original = manager.fingerprint();
    struct stat status{};
    ASSERT_EQ(stat(live.c_str(), &status), 0);
    EXPECT_EQ(original.size, status.st_size);
    EXPECT_EQ(original.inode, status.st_ino);

    // The first entry sets the access time and the second the modification time, which carries
    // nanoseconds.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
    const FileFingerprint touched = manager.fingerprint();
    EXPECT_EQ(touched.modifiedSeconds, 1'700'000'000);
    EXPECT_EQ(touched.modifiedNanoseconds, 123'456'789);
    // modificationDate joins the seconds and nanoseconds into one system_clock time point.
    EXPECT_EQ(touched.modificationDate(),
              std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + 123'456'789ns));
    EXPECT_NE(touched, original);

    struct Case {
        const char *name;
        std::function<void()> change;
        std::function<bool(const FileFingerprint &, const FileFingerprint &)> changed;
    };
    const std::vector<Case> cases = {
        {"new size", [&] { appendFile(live, "x"); },
         [](const auto &a, const auto &b) { return a.size != b.size; }},
        {"new modification time", [&] {
             // UTIME_OMIT leaves the access time alone, and the new modification time is just 1 ns
             // later. This shows the fingerprint keeps nanoseconds.
             const timespec later[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'790}};
             utimensat(AT_FDCWD, live.c_str(), later, 0);
         },
         [](const auto &a, const auto &b) { return a.modifiedNanoseconds != b.modifiedNanoseconds; }},
        {"replaced by rename", [&] {
             const fs::path fresh = live.string() + ".new";
             fs::copy_file(live, fresh);
             // The replacement gets the same times and size as the file it replaces, so only the
             // inode changes.
             utimensat(AT_FDCWD, fresh.c_str(), times, 0);
             fs::rename(fresh, live);
         },
         [](const auto &a, const auto &b) { return a.inode != b.inode; }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from the same modification time, so cases do not depend on one another.
        ASSERT_EQ(utimensat(AT_FDCWD, live.c_str(), times, 0), 0);
        const FileFingerprint before = manager.fingerprint();
        test.change();
        const FileFingerprint after = manager.fingerprint();
        EXPECT_TRUE(test.changed(before, after));
        EXPECT_NE(before, after);
        // A set of the two fingerprints must hold both, which shows that equality and the hash
        // both see the change.
        EXPECT_EQ(std::unordered_set<FileFingerprint>({before, after}).size(), 2u);
    }
}

TEST_F(SnapshotManagerTest, OnlyAJournalThatStartsWithTheHotMagicBlocks)
{
    struct Case {
        const char *name;
        std::optional<std::string> journal; // nothing: no journal file
        bool blocks;
    };
    // Only a journal that begins with all eight magic bytes blocks the snapshot. Missing, empty,
    // shorter or different journals do not.
    const std::vector<Case> cases = {
        {"no journal", std::nullopt, false},
        {"empty journal", "", false},
        {"shorter than the magic", hotMagic.substr(0, 7), false},
        {"other bytes", std::string(8, '\0') + "journal", false},
        {"magic alone", hotMagic, true},
        {"magic and a page", hotMagic + std::string(4096, 'p'), true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(journal);
        if (test.journal)
            writeFile(journal, *test.journal);
        if (test.blocks) {
            // With the journal staying hot, the 50 ms deadline passes and makeSnapshot gives up
            // with busy().
            EXPECT_EQ(snapshotError(), SnapshotError::busy());
            EXPECT_EQ(snapshotError().description(),
                      "MoneyMoney is busy writing to its database; try again in a moment.");
        } else {
            const Snapshot snapshot = manager.makeSnapshot(50ms);
            EXPECT_EQ(readFile(snapshot.url), readFile(live));
            manager.discard(snapshot);
        }
        // The check runs after every case. A blocked call must leave no copy, and a successful one
        // is discarded above.
        EXPECT_TRUE(namesIn(folder).empty());
    }
}

TEST_F(SnapshotManagerTest, JournalThatCoolsDownBeforeTheDeadlineGivesASnapshot)
{
    writeFile(journal, hotMagic);
    // Counts calls to the clone hook, which then delegates to the real platform::cloneFile.
    int tries = 0;
    // MoneyMoney finishes its transaction while the copy waits.
    manager.clone = [&](const std::string &source, const std::string &target) {
        ++tries;
        return platform::cloneFile(source, target);
    };
    // The thread removes the journal after 30 ms, well inside the 60 s deadline. jthread joins
    // when it goes out of scope.
    std::jthread writer([&] {
        std::this_thread::sleep_for(30ms);
        fs::remove(journal);
    });
    const Snapshot snapshot = manager.makeSnapshot(60s);
    EXPECT_EQ(tries, 1); // no copy is made while the journal is hot
    EXPECT_EQ(namesIn(folder), std::set<std::string>{snapshot.url.filename().string()});
}

TEST_F(SnapshotManagerTest, CopyThatRacedAWriteIsDeletedAndTriedAgain)
{
    struct Case {
        const char *name;
        std::function<void()> write; // what MoneyMoney does while the copy is made
        bool settles;                // the write happens during the first copy only
    };
    // In the first three cases the live file changes only during the first copy, so the second
    // copy succeeds. In the last two cases every copy is disturbed, so the 50 ms deadline runs
    // out.
    const std::vector<Case> cases = {
        {"grows", [&] { appendFile(live, "page"); }, true},
        {"new modification time", [&] {
             struct stat status{};
             stat(live.c_str(), &status);
             // Moves the modification time forward by one second, keeping the nanoseconds and the
             // access time as they were.
             const timespec later[2] = {{0, UTIME_OMIT}, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
             utimensat(AT_FDCWD, live.c_str(), later, 0);
         },
         true},
        {"replaced by rename", [&] {
             const fs::path fresh = live.string() + ".new";
             fs::copy_file(live, fresh, fs::copy_options::overwrite_existing);
             fs::rename(fresh, live);
         },
         true},
        {"keeps growing", [&] { appendFile(live, "page"); }, false},
        {"journal turns hot", [&] { writeFile(journal, hotMagic); }, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(journal);
        int copies = 0;
        manager.clone = [&](const std::string &source, const std::string &target) {
            const int result = platform::cloneFile(source, target);
            // The post-increment makes the first call disturb the file in every case. Later calls
            // disturb it only in the cases that never settle.
            if (copies++ == 0 || !test.settles)
                test.write();
            return result;
        };
        if (test.settles) {
            const Snapshot snapshot = manager.makeSnapshot(10s);
            // Two clones show that the raced copy was thrown away and made again. The folder check
            // below shows the first copy was deleted.
            EXPECT_EQ(copies, 2);
            EXPECT_EQ(snapshot.fingerprint, manager.fingerprint());
            EXPECT_EQ(readFile(snapshot.url), readFile(live));
            EXPECT_EQ(namesIn(folder), std::set<std::string>{snapshot.url.filename().string()});
            manager.discard(snapshot);
        } else {
            EXPECT_EQ(snapshotError(), SnapshotError::busy());
            // At least one copy was tried, yet none is left behind.
            EXPECT_GE(copies, 1);
            EXPECT_TRUE(namesIn(folder).empty());
        }
    }
}

TEST_F(SnapshotManagerTest, CopyIsDeletedWhenTheLiveFileVanishesDuringIt)
{
    // The copy carries this process's id, so nothing else would ever delete it
    // while this process runs.
    manager.clone = [&](const std::string &source, const std::string &target) {
        const int result = platform::cloneFile(source, target);
        fs::remove(live);
        return result;
    };
    EXPECT_EQ(snapshotError(10s), SnapshotError::databaseNotFound(live));
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(SnapshotManagerTest, StopRequestDuringTheWaitCancels)
{
    writeFile(journal, hotMagic);
    // The stop is requested before the call. With a hot journal, the first try fails, and the wait
    // that would follow checks the token and throws CancellationError.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager.makeSnapshot(60s, stop.get_token()), CancellationError);

    // The first try runs even so.
    fs::remove(journal);
    const Snapshot snapshot = manager.makeSnapshot(60s, stop.get_token());
    EXPECT_TRUE(fs::exists(snapshot.url));
}

TEST_F(SnapshotManagerTest, CopiesOfEndedProcessesAreRemovedBeforeTheNextCopy)
{
    fs::create_directories(folder);
    const std::string dead = std::to_string(deadProcessId());
    const std::string own = std::to_string(getpid());
    const std::string parent = std::to_string(getppid());
    // These names carry the id of an ended process right after "MoneyMoney-", with or without more
    // text after it.
    const std::vector<std::string> removed = {
        "MoneyMoney-" + dead + "-0F3A4C2E-8D1B-4E6F-9A7C-5B2D1E0F3A4C.sqlite",
        "MoneyMoney-" + dead + "-anything",
        "MoneyMoney-" + dead,
    };
    // Each name is kept: it carries a live id (this process, its parent or process 1), has no
    // number or an oversized number in that field, has an empty field, or starts with another
    // prefix or another case.
    const std::vector<std::string> kept = {
        "MoneyMoney-" + own + "-0F3A4C2E-8D1B-4E6F-9A7C-5B2D1E0F3A4C.sqlite",
        "MoneyMoney-" + parent + "-0F3A4C2E-8D1B-4E6F-9A7C-5B2D1E0F3A4C.sqlite",
        "MoneyMoney-1-init.sqlite",
        "MoneyMoney-abc-" + dead + ".sqlite",
        "MoneyMoney-99999999999-overflow.sqlite",
        "MoneyMoney--" + dead + ".sqlite",
        "Other-" + dead + "-0F3A4C2E.sqlite",
        "moneymoney-" + dead + "-lower.sqlite",
    };
    for (const auto &name : removed)
        writeFile(folder / name, "old");
    for (const auto &name : kept)
        writeFile(folder / name, "old");

    // The cleanup happens as part of making this snapshot, so the folder afterwards holds the kept
    // names and the new copy.
    const Snapshot snapshot = manager.makeSnapshot(10s);

    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert(snapshot.url.filename().string());
    EXPECT_EQ(namesIn(folder), expected);
}

TEST_F(SnapshotManagerTest, CopiesOfEndedProcessesAreRemovedWhenAProgramStarts)
{
    // No folder yet: none is made.
    MoneyMoneyDatabase::create([] { return AccountAccess::all(); }, manager);
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder);
    // owner_all alone gives mode 0700, so the folder passes the manager's checks on its mode.
    fs::permissions(folder, fs::perms::owner_all);
    const std::string dead = "MoneyMoney-" + std::to_string(deadProcessId()) + "-0F3A4C2E.sqlite";
    const std::string own = "MoneyMoney-" + std::to_string(getpid()) + "-0F3A4C2E.sqlite";
    writeFile(folder / dead, "copy killed before its scrub");
    writeFile(folder / own, "copy of a running process");
    // The database object of a starting program, before any operation.
    const auto database = MoneyMoneyDatabase::create([] { return AccountAccess::all(); }, manager);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{own});

    // A link in the folder's place is not followed.
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    writeFile(elsewhere / dead, "not a copy");
    fs::remove_all(folder);
    // The folder is replaced by a link to another folder that holds a file with a dead process's
    // name. removeLeftovers must leave that file untouched.
    fs::create_directory_symlink(elsewhere, folder);
    manager.removeLeftovers();
    EXPECT_EQ(namesIn(elsewhere), std::set<std::string>{dead});
}

TEST_F(SnapshotManagerTest, MissingLiveDatabaseIsNamedInTheError)
{
    fs::remove(live);
    try {
        manager.fingerprint();
        ADD_FAILURE() << "no error";
    } catch (const SnapshotError &error) {
        EXPECT_EQ(error, SnapshotError::databaseNotFound(live));
        EXPECT_EQ(error.description(), "MoneyMoney database not found at " + live.string() +
                                           ". Quillbrook reads a copy of MoneyMoney's data at the same place as "
                                           "on a Mac: copy the folder Library/Containers/com.moneymoney-app.retail "
                                           "from your Mac's home folder into your home folder here.");
    }
    // makeSnapshot reports the missing file the same way fingerprint does.
    EXPECT_EQ(snapshotError(10s), SnapshotError::databaseNotFound(live));
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(SnapshotManagerTest, LiveDatabaseTheUserMayNotReachIsAccessDenied)
{
    const fs::path container = live.parent_path();
    // The folder that holds the live file allows no access. root is opened for traversal by
    // others, so an unprivileged user reaches that folder and is refused there.
    fs::permissions(container, fs::perms::none);
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);

    // As root every file is readable, so the check runs as an ordinary user.
    auto probe = [&]() -> int {
        try {
            manager.fingerprint();
            return 1;
        } catch (const SnapshotError &error) {
            const bool expected =
                error == SnapshotError::accessDenied(live) &&
                error.description() == "Access to " + live.string() + " was denied. Make sure your user can read it.";
            // The result is 0 for the expected error, 1 when nothing was thrown and 2 for any
            // other SnapshotError.
            return expected ? 0 : 2;
        }
    };
    const int result = support::runUnprivileged(probe);
    // Permissions are restored before the result is checked, so the temporary folder can still be
    // removed if the check fails.
    fs::permissions(container, fs::perms::owner_all);
    EXPECT_EQ(result, 0);
}

TEST_F(SnapshotManagerTest, CloneFailureLeavesNothingBehind)
{
    // The copy fails, as one onto a full disk does (a folder in place of the live file is named as
    // such, below).
    manager.clone = [](const std::string &, const std::string &) { return EIO; };
    const SnapshotError error = snapshotError(10s);
    EXPECT_EQ(error.which(), SnapshotError::Case::cloneFailed);
    // The message ends with the system's text for the error number, which errorNumber also
    // returns.
    EXPECT_EQ(error.description(), "Cloning the database failed: " + std::generic_category().message(EIO));
    EXPECT_EQ(error.errorNumber(), EIO);
    EXPECT_TRUE(namesIn(folder).empty());
}

// Where no regular file is, the user learns what is there instead, not the copy's system error;
// nothing is copied, and a FIFO is never waited on.
TEST_F(SnapshotManagerTest, AFolderOrAPipeInPlaceOfTheDatabaseIsNamed)
{
    struct Case {
        const char *name;
        std::function<void()> make;
        DatabaseFileError expected;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a folder", [&] { fs::create_directory(live); }, DatabaseFileError::folder(live),
         "MoneyMoney's database " + live.string() + " is a folder, not a file. Copy MoneyMoney's folder again from "
                                                    "your Mac, with MoneyMoney quit there."},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(live.c_str(), 0600), 0); }, DatabaseFileError::notRegular(live),
         "MoneyMoney's database " + live.string() + " is not a regular file. Copy MoneyMoney's folder again from "
                                                    "your Mac, with MoneyMoney quit there."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case left at the live path, such as a folder or
        // a FIFO.
        fs::remove_all(live);
        c.make();
        const auto error = support::thrownBy<DatabaseFileError>([&] { manager.makeSnapshot(10s); });
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(error.description(), c.text);
        EXPECT_TRUE(namesIn(folder).empty());
    }
}

TEST_F(SnapshotManagerTest, SnapshotFolderMustBeThisUsersOwnFolder)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
    };
    const fs::path elsewhere = root.path() / "elsewhere";
    // In each case the snapshot folder is a link to a folder elsewhere, a plain file, or a path
    // beneath a file.
    const std::vector<Case> cases = {
        {"a symbolic link to a folder", [&] {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, folder);
         }},
        {"a file", [&] { writeFile(folder, "not a folder"); }},
        {"inside a file", [&] {
             writeFile(folder.parent_path() / "file", "");
             manager.directory = folder.parent_path() / "file/sub";
         }},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Every case starts from an empty parent folder with the default folder path, because the
        // third case changes manager.directory.
        fs::remove_all(folder.parent_path());
        fs::remove_all(elsewhere);
        fs::create_directories(folder.parent_path());
        manager.directory = folder;
        test.prepare();
        EXPECT_THROW(manager.makeSnapshot(10s), SnapshotFolderError);
        // When the link was followed, nothing may have been written into its target.
        if (fs::exists(elsewhere)) {
            EXPECT_TRUE(namesIn(elsewhere).empty());
        }
    }

    // Only root can give the folder to another user, so this part runs only with an effective user
    // id of 0.
    if (geteuid() == 0) {
        fs::remove_all(folder.parent_path());
        manager.directory = folder;
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        try {
            manager.makeSnapshot(10s);
            ADD_FAILURE() << "a folder of another user was used";
        } catch (const SnapshotFolderError &error) {
            EXPECT_EQ(error.description(),
                      "The snapshot folder " + folder.string() + " cannot be used: it belongs to another user");
        }
    }
}

TEST_F(SnapshotManagerTest, FolderThatLetsOthersInIsMadePrivateAgain)
{
    // Another user could delete copies from such a folder and make every call fail.
    fs::create_directories(folder);
    // Mode 0777 lets every user in. makeSnapshot resets the folder to 0700 and then uses it.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const Snapshot snapshot = manager.makeSnapshot(10s);
    struct stat status{};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(snapshot.url.parent_path(), folder);
}

TEST_F(SnapshotManagerTest, DefaultFolderIsInTheUsersCacheFolder)
{
    // Not in the shared temporary folder, whatever TMPDIR says.
    const ScopedEnvironment temporary("TMPDIR", root.path().string());
    const ScopedEnvironment home("HOME", (root.path() / "home").string());
    {
        const ScopedEnvironment cache("XDG_CACHE_HOME", (root.path() / "cache").string());
        // An absolute XDG_CACHE_HOME is used as the cache folder.
        EXPECT_EQ(SnapshotManager::defaultDirectory(), root.path() / "cache/io.corvantis.quillbrook/snapshots");
    }
    // Both an unset variable and a relative path fall back to HOME/.cache.
    for (const std::optional<std::string> &unusable : {std::optional<std::string>(), std::optional<std::string>("relative/cache")}) {
        const ScopedEnvironment cache("XDG_CACHE_HOME", unusable);
        EXPECT_EQ(SnapshotManager::defaultDirectory(), root.path() / "home/.cache/io.corvantis.quillbrook/snapshots");
    }
}

TEST(FileCloneTest, CopiesAcrossFileSystemsAndNeverOverwrites)
{
    TemporaryFolder target{"qb-snapshots"};
    std::error_code error;
    // The source lives under /dev/shm, which is normally a different file system from the target's
    // temporary folder. The test is skipped where /dev/shm is missing.
    if (!fs::is_directory("/dev/shm", error))
        GTEST_SKIP() << "no /dev/shm";
    TemporaryFolder source("qb-snapshots", "/dev/shm");

    // Larger than one buffer of the read/write loop, not a multiple of it.
    std::string contents(3 * 65536 + 17, '\0');
    std::mt19937 random(7);
    for (char &c : contents)
        c = static_cast<char>(random());
    writeFile(source.path() / "live", contents);

    EXPECT_EQ(platform::cloneFile((source.path() / "live").string(), (target.path() / "copy").string()), 0);
    EXPECT_EQ(readFile(target.path() / "copy"), contents);

    writeFile(target.path() / "existing", "keep");
    // A target that already exists is refused with EEXIST and keeps its contents.
    EXPECT_EQ(platform::cloneFile((source.path() / "live").string(), (target.path() / "existing").string()), EEXIST);
    EXPECT_EQ(readFile(target.path() / "existing"), "keep");

    // A missing source gives ENOENT and creates no target.
    EXPECT_EQ(platform::cloneFile((source.path() / "missing").string(), (target.path() / "none").string()), ENOENT);
    EXPECT_FALSE(fs::exists(target.path() / "none"));
}

} // namespace
} // namespace quillbrook

namespace quillbrook {
namespace {

// A copy_file_range that copies `first` bytes and then refuses with `error`, as some network
// and overlay file systems do.
struct RefusingCopyRange {
    // The calls are plain function pointers that cannot capture anything, so each case sets this
    // shared static state before its call.
    static inline int error = 0;
    static inline std::size_t first = 0;

    // Clone always fails as unsupported, so cloneFileWith goes on to its range copy.
    static int refuseClone(int, int)
    {
        errno = EOPNOTSUPP;
        return -1;
    }
    static ssize_t copyRange(int in, off_t *inOffset, int out, off_t *outOffset, std::size_t length)
    {
        // The input offset, which the copy calls advance, measures progress. Below `first`, the
        // real copy_file_range copies at most the bytes left up to `first`. From there on, each
        // call fails with `error`.
        const auto done = static_cast<std::size_t>(*inOffset);
        if (done < first)
            return copy_file_range(in, inOffset, out, outOffset, std::min(length, first - done), 0);
        errno = error;
        return -1;
    }
};

TEST(FileCloneTest, RefusedInKernelCopyFallsBackToReadingAndWritingWhereItStopped)
{
    TemporaryFolder folder{"qb-clone"};
    std::string contents(3 * 65536 + 17, '\0');
    std::mt19937 random(11);
    for (char &c : contents)
        c = static_cast<char>(random());
    writeFile(folder.path() / "live", contents);
    const platform::FileCopyCalls refusing{RefusingCopyRange::refuseClone, RefusingCopyRange::copyRange};

    struct Case {
        int error;
        std::size_t first;
        int result;
    };
    // Each case gives the error, the bytes copied before the refusal and the expected result. The
    // refusals EOPNOTSUPP, EINVAL, EXDEV and ENOSYS fall back to reading and writing from where
    // the copy stopped. With 70000, that is past the first 65,536-byte block. EIO and ENOSPC are
    // returned as they are.
    const Case cases[] = {
        {EOPNOTSUPP, 0, 0}, {EINVAL, 0, 0}, {EXDEV, 0, 0}, {ENOSYS, 0, 0},
        {EINVAL, 70000, 0}, {EOPNOTSUPP, 4096, 0},
        // A real failure is no reason to try another way, and leaves nothing behind.
        {EIO, 0, EIO}, {ENOSPC, 70000, ENOSPC},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::generic_category().message(c.error) + " after " + std::to_string(c.first));
        RefusingCopyRange::error = c.error;
        RefusingCopyRange::first = c.first;
        // Each case writes to a fresh name, because a clone never overwrites an existing target.
        const fs::path copy = folder.path() / ("copy-" + std::to_string(n++));
        EXPECT_EQ(platform::cloneFileWith((folder.path() / "live").string(), copy.string(), refusing), c.result);
        if (c.result == 0)
            EXPECT_EQ(readFile(copy), contents);
        else
            EXPECT_FALSE(fs::exists(copy));
    }
}

} // namespace
} // namespace quillbrook
