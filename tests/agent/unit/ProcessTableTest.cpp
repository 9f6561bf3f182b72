/*
 * Checks the lookups of a process's executable path, executable name and status (parent id and
 * short name) by process id. It covers the test process itself, a child started from a copied
 * program with an awkward name, and a child whose program file was removed after it started. It
 * also covers ids with no living process, where each lookup returns no value.
 */
#include "platform/ProcessTable.h"

#include "ChildProgram.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

using test::Child;
using test::ProgramFolder;

TEST(ProcessTableTest, ReadsThisProcess)
{
    // canonical resolves the /proc/self/exe link, so the expected values are the real path and its
    // parts.
    const auto own = std::filesystem::canonical("/proc/self/exe");
    EXPECT_EQ(executablePath(getpid()), own.string());
    EXPECT_EQ(executableName(getpid()), own.filename().string());
    EXPECT_EQ(programDirectory(), own.parent_path().string());

    const auto status = processStatus(getpid());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->parent, getppid());
}

TEST(ProcessTableTest, ReadsAChildUnderAnAwkwardName)
{
    ProgramFolder programs;
    // Blanks and parentheses in the name must not confuse the reading of
    // /proc/PID/stat, whose name field is cut to 15 bytes.
    const auto program = programs.copyOfSleep("odd) (name 1 2 3 with more");
    Child child(program);
    EXPECT_EQ(executablePath(child.pid()), program.string());
    EXPECT_EQ(executableName(child.pid()), "odd) (name 1 2 3 with more");
    const auto status = processStatus(child.pid());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->parent, getpid());
    EXPECT_EQ(status->name, "odd) (name 1 2 ");
}

TEST(ProcessTableTest, AnExecutableRemovedAfterTheStartKeepsItsPath)
{
    ProgramFolder programs;
    const auto program = programs.copyOfSleep("quillbrook");
    Child child(program);
    std::filesystem::remove(program);
    // Linux marks the link of a removed executable with " (deleted)"; the plain starting path is
    // still expected here.
    EXPECT_EQ(executablePath(child.pid()), program.string());
    EXPECT_EQ(executableName(child.pid()), "quillbrook");
}

TEST(ProcessTableTest, NoAnswerForProcessesThatDoNotExist)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // Reaping the child means its id no longer names any process, unlike a zombie, which would
    // still be listed.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // Zero and -1 are never ids of a real process.
    for (pid_t pid : {child, pid_t(0), pid_t(-1)}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(executablePath(pid), std::nullopt);
        EXPECT_EQ(executableName(pid), std::nullopt);
        EXPECT_EQ(processStatus(pid), std::nullopt);
    }
}

} // namespace
} // namespace quillbrook::platform
