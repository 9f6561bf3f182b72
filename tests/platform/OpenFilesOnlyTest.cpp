#include "platform/OpenFilesOnly.h"

#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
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
};
constexpr int kAllChecks = 127;

TEST(OpenFilesOnlyTest, AConfinedProcessUsesWhatItHoldsAndOpensNothingElse)
{
    const support::TemporaryFolder folder("quillbrook-confined");
    const std::string handed = folder.file("statement.pdf");
    const std::string other = folder.file("other.txt");
    std::ofstream(handed) << "%PDF-1.4 handed";
    std::ofstream(other) << "someone else's";
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int file = open(handed.c_str(), O_RDONLY);
        if (file < 0 || !confineToOpenFiles())
            _exit(1);
        int held = 0;
        char buffer[8] = {};
        if (pread(file, buffer, 4, 0) == 4 && std::string(buffer) == "%PDF")
            held |= readsItsOpenFile;
        const auto refused = [](int result) { return result < 0 && errno == EACCES; };
        if (refused(open(other.c_str(), O_RDONLY)) && refused(open("/etc/passwd", O_RDONLY)) &&
            refused(openat(AT_FDCWD, "/proc/self/fd/0", O_RDONLY)) && refused(open(handed.c_str(), O_RDONLY)))
            held |= opensNoOtherFile;
        if (refused(open(folder.file("new").c_str(), O_WRONLY | O_CREAT, 0600)) &&
            refused(creat(folder.file("made").c_str(), 0600)))
            held |= createsNoFile;
        if (refused(socket(AF_INET, SOCK_STREAM, 0)) && refused(socket(AF_UNIX, SOCK_STREAM, 0)))
            held |= makesNoSocket;
        char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
        if (refused(execv("/bin/true", arguments)))
            held |= runsNoProgram;
        if (refused(unlink(other.c_str())) && refused(rename(other.c_str(), handed.c_str())))
            held |= removesNoFile;
        held |= writesItsPipe; // the write below is the proof
        _exit(write(channel[1], &held, sizeof held) == sizeof held ? 0 : 2);
    }
    close(channel[1]);
    int held = 0;
    const ssize_t got = read(channel[0], &held, sizeof held);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof held));
    EXPECT_EQ(held, kAllChecks);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream kept(other);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's");
}

} // namespace
} // namespace quillbrook::platform
