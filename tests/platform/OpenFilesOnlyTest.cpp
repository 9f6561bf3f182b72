/*
 * confineToOpenFiles restricts the calling process. It keeps using descriptors it already holds,
 * but it cannot open, create, rename or remove files, make sockets or run programs, and it may
 * read below one folder only when one is named. The test forks a child that opens its file,
 * confines itself, tries each forbidden action, and sets one Check bit for each expectation that
 * held before writing the mask into a pipe. The parent compares the mask with kAllChecks and reads
 * the files back to see nothing changed. Only the child is confined, so the parent can still read
 * those files.
 */
#include "platform/OpenFilesOnly.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <linux/landlock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

// Each check the confined child makes, one bit each when it held.
enum Check : int {
    readsItsOpenFile = 1,
    writesItsPipe = 2,
    opensNoOtherFile = 4,
    createsNoFile = 8,
    makesNoSocket = 16,
    runsNoProgram = 32,
    removesNoFile = 64,
    readsTheFolderAsAllowed = 128,
    changesNothingInTheFolder = 256,
};
// The nine bits 1 through 256 add up to 511.
constexpr int kAllChecks = 511;

bool kernelHasLandlock()
{
    // With LANDLOCK_CREATE_RULESET_VERSION the call returns the kernel's Landlock ABI version, 1
    // or more when Landlock is there, and -1 otherwise.
    return syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

TEST(OpenFilesOnlyTest, AConfinedProcessUsesWhatItHoldsAndOpensNothingElse)
{
    const support::TemporaryFolder folder("quillbrook-confined");
    const std::string handed = folder.file("statement.pdf");
    const std::string other = folder.file("other.txt");
    const std::string tables = folder.file("tables");
    const std::string table = tables + "/Adobe-Japan1";
    std::ofstream(handed) << "%PDF-1.4 handed";
    std::ofstream(other) << "someone else's";
    ASSERT_EQ(mkdir(tables.c_str(), 0700), 0);
    std::ofstream(table) << "table";

    struct Case {
        const char *name;
        std::string readableFolder;
    };
    // An empty readableFolder means no folder; the folder case runs only when the kernel has
    // Landlock.
    std::vector<Case> cases = {{"nothing readable", {}}};
    if (kernelHasLandlock())
        cases.push_back({"a folder readable", tables});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool folderReadable = !c.readableFolder.empty();
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The handed file is opened before confining, since afterwards even it cannot be
            // reopened. _exit ends the child without exit handlers or flushing the streams it
            // shares with the parent, and the parent then sees a short read.
            const int file = open(handed.c_str(), O_RDONLY);
            if (file < 0 || !confineToOpenFiles(c.readableFolder))
                _exit(1);
            int held = 0;
            char buffer[8] = {};
            if (pread(file, buffer, 4, 0) == 4 && std::string(buffer) == "%PDF")
                held |= readsItsOpenFile;
            // Only a refusal with EACCES counts, so a call failing for another reason leaves its
            // bit unset.
            const auto refused = [](int result) { return result < 0 && errno == EACCES; };
            // Refusals cover another file, a system file, the /proc path of a held descriptor,
            // reopening the handed file, and even an O_PATH handle.
            if (refused(open(other.c_str(), O_RDONLY)) && refused(open("/etc/passwd", O_RDONLY)) &&
                refused(openat(AT_FDCWD, "/proc/self/fd/0", O_RDONLY)) && refused(open(handed.c_str(), O_RDONLY)) &&
                refused(openat(AT_FDCWD, other.c_str(), O_PATH)))
                held |= opensNoOtherFile;
            if (refused(open(folder.file("new").c_str(), O_WRONLY | O_CREAT, 0600)) &&
                refused(creat(folder.file("made").c_str(), 0600)))
                held |= createsNoFile;
            if (refused(socket(AF_INET, SOCK_STREAM, 0)) && refused(socket(AF_UNIX, SOCK_STREAM, 0)))
                held |= makesNoSocket;
            char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
            // execv returns only when it fails.
            if (refused(execv("/bin/true", arguments)))
                held |= runsNoProgram;
            // A rename onto the handed file would replace it, so it must be refused too.
            if (refused(unlink(other.c_str())) && refused(rename(other.c_str(), handed.c_str())))
                held |= removesNoFile;
            // Below the readable folder: reading only, and only when it was given.
            const int opened = openat(AT_FDCWD, table.c_str(), O_RDONLY | O_CLOEXEC);
            if (folderReadable ? opened >= 0 && read(opened, buffer, 5) == 5 && std::string(buffer, 5) == "table"
                               : refused(opened))
                held |= readsTheFolderAsAllowed;
            if (refused(openat(AT_FDCWD, table.c_str(), O_WRONLY)) && refused(openat(AT_FDCWD, table.c_str(), O_RDWR)) &&
                refused(openat(AT_FDCWD, table.c_str(), O_RDONLY | O_TRUNC)) &&
                refused(openat(AT_FDCWD, (tables + "/new").c_str(), O_WRONLY | O_CREAT, 0600)) &&
                refused(openat(AT_FDCWD, tables.c_str(), O_TMPFILE | O_RDWR, 0600)) &&
                refused(unlink(table.c_str())))
                held |= changesNothingInTheFolder;
            held |= writesItsPipe; // the write below is the proof
            _exit(write(channel[1], &held, sizeof held) == sizeof held ? 0 : 2);
        }
        // The parent closes its copy of the write end, so if the child dies without writing, read
        // returns 0 instead of waiting.
        close(channel[1]);
        int held = 0;
        const ssize_t got = read(channel[0], &held, sizeof held);
        close(channel[0]);
        int status = 0;
        // The child is reaped after the read, and its status must show exit code 0.
        waitpid(child, &status, 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof held));
        EXPECT_EQ(held, kAllChecks);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Both files must still hold what was written before the fork, so no refused unlink,
        // rename or truncation took effect.
        std::ifstream kept(other);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
        std::ifstream keptTable(table);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptTable), {}), "table");
    }
}

} // namespace
} // namespace quillbrook::platform
