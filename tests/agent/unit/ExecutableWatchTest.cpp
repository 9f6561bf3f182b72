/*
 * Checks that an ExecutableWatch made on a path reports, through isReplaced, whether the file at
 * that path was later swapped, rewritten, deleted or moved away, while a plain read leaves it
 * unreplaced. Each test gets its own temporary folder, made in SetUp and removed in TearDown. A
 * path that cannot be read when the watch is made gives no path and never counts as replaced. The
 * default constructor watches the running program's own executable, as executablePath reports it.
 */
#include "platform/ExecutableWatch.h"

#include "platform/ProcessTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;

class ExecutableWatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "watch-test-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place, so pattern names the created folder
        // afterwards; a null return means no folder exists, and the test stops.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(root, ignored);
    }

    void writeFile(const fs::path &path, const std::string &contents) const
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    }

    fs::path root;
};

TEST_F(ExecutableWatchTest, NoticesEveryWayOfReplacingTheFile)
{
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> change;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const fs::path &) {}, false},
        {"read", [](const fs::path &file) { std::ifstream(file).get(); }, false},
        {"a new file renamed over it",
         [this](const fs::path &file) {
             writeFile(root / "new", "version 2");
             fs::rename(root / "new", file);
         },
         true},
        {"rewritten in place",
         [](const fs::path &file) {
             // Another modification time, as a rewrite gives it.
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             std::ofstream(file, std::ios::binary | std::ios::trunc) << "version 2";
             // Called after the stream has closed, so the write cannot stamp the file with the
             // current time again; UTIME_OMIT leaves the access time as it was.
             utimensat(AT_FDCWD, file.c_str(), times, 0);
         },
         true},
        {"deleted", [](const fs::path &file) { fs::remove(file); }, true},
        {"moved away", [this](const fs::path &file) { fs::rename(file, root / "moved"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = root / "quillbrook";
        // Clears what the "moved away" case left behind, so each case starts from the same folder;
        // removing a missing file only returns false.
        fs::remove(root / "moved");
        writeFile(file, "version 1");
        // The watch is made after version 1 is written and before the change, so only the change
        // itself can count as a replacement.
        const ExecutableWatch watch(file.string());
        EXPECT_EQ(watch.path(), file.string());
        c.change(file);
        EXPECT_EQ(watch.isReplaced(), c.replaced);
    }
}

TEST_F(ExecutableWatchTest, AFileUnreadableAtTheStartIsNeverReplaced)
{
    const fs::path file = root / "quillbrook";
    const ExecutableWatch watch(file.string());
    EXPECT_EQ(watch.path(), std::nullopt);
    writeFile(file, "appeared later");
    EXPECT_FALSE(watch.isReplaced());
}

TEST_F(ExecutableWatchTest, WatchesThisProgram)
{
    const ExecutableWatch watch;
    EXPECT_EQ(watch.path(), executablePath(getpid()));
    EXPECT_FALSE(watch.isReplaced());
}

} // namespace
} // namespace quillbrook::platform
