/*
 * Checks preparePrivateFolder, privateTemporaryFolder and appPrivateFolder against real folders
 * under a TemporaryFolder. preparePrivateFolder returns std::nullopt on success and a reason
 * string when it refuses. Missing folders are made 0700, a folder of the user's own with another
 * mode is set back to 0700, and links, files and other users' folders are refused and left as they
 * were. TMPDIR and XDG_CACHE_HOME are pointed into the test folder with ScopedEnvironment, and the
 * cases that hand a folder to another uid run only as the superuser.
 */
#include "platform/PrivateFolder.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat rather than stat, so a symbolic link reports its own mode and not its target's. The
// mask 07777 keeps the permission, set-id and sticky bits and drops the file-type bits. A failed
// lstat counts as a test failure, and the zeroed struct then gives 0.
unsigned modeOf(const fs::path &path)
{
    struct stat status{};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(PrivateFolderTest, MissingFoldersAreMadePrivateAndOpenOnesClosed)
{
    const support::TemporaryFolder root{"qb-private"};
    const fs::path folder = root.path() / "cache/io.corvantis.quillbrook/snapshots";
    // Three levels below the root are missing here, and every one of them must come out 0700
    // instead of the umask's default.
    EXPECT_EQ(preparePrivateFolder(folder), std::nullopt);
    for (const fs::path &made : {folder, folder.parent_path(), folder.parent_path().parent_path()})
        EXPECT_EQ(modeOf(made), 0700u) << made;

    // Our own folder that lets others in (or locks us out) is set back to 0700; folders above it
    // are not ours to change.
    ASSERT_EQ(chmod(folder.parent_path().c_str(), 0755), 0);
    // 0777 and 0750 let others in, 0701 lets others pass through, and 0500 takes away the owner's
    // write bit; each must end at 0700.
    for (const unsigned mode : {0777u, 0750u, 0701u, 0500u}) {
        ASSERT_EQ(chmod(folder.c_str(), mode), 0);
        EXPECT_EQ(preparePrivateFolder(folder), std::nullopt) << std::oct << mode;
        EXPECT_EQ(modeOf(folder), 0700u) << std::oct << mode;
    }
    // The parent was set to 0755 above and must still be 0755, so only the last folder's mode is
    // corrected.
    EXPECT_EQ(modeOf(folder.parent_path()), 0755u);
}

TEST(PrivateFolderTest, FolderThatIsNotThisUsersOwnIsRefusedAndLeftAlone)
{
    const support::TemporaryFolder root{"qb-private"};
    const fs::path folder = root.path() / "private";
    const fs::path elsewhere = root.path() / "elsewhere";
    struct Case {
        const char *name;
        std::function<void()> prepare;
        fs::path path;
        std::string reason;
    };
    // In each case the path is something other than a plain folder of the user's own. The last
    // case asks for a folder below a regular file, and its reason is the system's message for
    // ENOTDIR rather than one of the function's own.
    const Case cases[] = {
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, folder); }, folder,
         "it is a symbolic link"},
        {"a dangling link", [&] { fs::create_directory_symlink(root.path() / "nowhere", folder); }, folder,
         "it is a symbolic link"},
        {"a file", [&] { std::ofstream(folder) << "not a folder"; }, folder, "it is not a folder"},
        {"below a file", [&] { std::ofstream(folder) << "not a folder"; }, folder / "sub", "Not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from scratch. elsewhere is made 0777 so that a chmod passed through a
        // link would show up as a changed mode.
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
        c.prepare();
        EXPECT_EQ(preparePrivateFolder(c.path), c.reason);
        // elsewhere must still be 0777, so nothing was changed through the link, and the dangling
        // link's target must not have been created.
        EXPECT_EQ(modeOf(elsewhere), 0777u);
        EXPECT_FALSE(fs::exists(root.path() / "nowhere"));
    }

    // Only the superuser can give the folder away. Once it belongs to another uid it is refused,
    // and its open 0777 mode is kept.
    if (geteuid() == 0) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(preparePrivateFolder(folder), "it belongs to another user");
        EXPECT_EQ(modeOf(folder), 0777u);
    }
}

TEST(PrivateFolderTest, PrivateTemporaryFolderIsPerUserInTheTemporaryFolder)
{
    const support::TemporaryFolder root{"qb-private"};
    const std::string uid = std::to_string(geteuid());
    {
        const support::ScopedEnvironment temporary("TMPDIR", root.path().string());
        // The folder is named from the app id and the effective uid, and it sits directly in
        // TMPDIR.
        EXPECT_EQ(privateTemporaryFolder(), root.path() / ("io.corvantis.quillbrook-" + uid));
    }
    // An unset TMPDIR and a relative one ("tmp") both fall back to /tmp.
    for (const std::optional<std::string> &unusable : {std::optional<std::string>(), std::optional<std::string>("tmp")}) {
        const support::ScopedEnvironment temporary("TMPDIR", unusable);
        EXPECT_EQ(privateTemporaryFolder(), fs::path("/tmp/io.corvantis.quillbrook-" + uid));
    }
}

// The shared temporary folder may hold our name made by another user first: the app's files then go
// to a private folder in the user's own cache folder instead of failing.
TEST(PrivateFolderTest, AppPrivateFolderFallsBackToTheCacheFolderWhenTheSharedOneIsTaken)
{
    const support::TemporaryFolder root{"qb-app-private"};
    const support::ScopedEnvironment temporary("TMPDIR", (root.path() / "tmp").string());
    const support::ScopedEnvironment cache("XDG_CACHE_HOME", (root.path() / "cache").string());
    fs::create_directories(root.path() / "tmp");
    const fs::path shared = privateTemporaryFolder();
    const fs::path own = root.path() / "cache" / "io.corvantis.quillbrook" / "private";

    // While the shared folder is usable it is the answer, it is made 0700, and the cache fallback
    // is not created.
    EXPECT_EQ(appPrivateFolder(), shared);
    EXPECT_EQ(modeOf(shared), 0700u);
    EXPECT_FALSE(fs::exists(own));

    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser can make a folder for another user";
    // Giving the shared folder to another uid makes it unusable, so the fallback under
    // XDG_CACHE_HOME is used, and both it and its parent are made 0700.
    ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
    EXPECT_EQ(appPrivateFolder(), own);
    EXPECT_EQ(modeOf(own), 0700u);
    EXPECT_EQ(modeOf(own.parent_path()), 0700u);
    // The other user's folder is left as it is.
    struct stat status{};
    // lstat checks the folder itself: it still belongs to the other uid.
    ASSERT_EQ(lstat(shared.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
}

} // namespace
} // namespace quillbrook::platform
