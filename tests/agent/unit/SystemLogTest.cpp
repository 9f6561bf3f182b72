#include "platform/SystemLog.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

// systemd names the journal's stream in JOURNAL_STREAM ("device:inode"); only a standard error
// that is that very stream counts, so a child that inherited the variable but writes elsewhere
// still shows its lines.
TEST(SystemLogTest, StandardErrorIsTheJournalOnlyWhenItIsTheStreamNamed)
{
    struct stat status{};
    ASSERT_EQ(fstat(STDERR_FILENO, &status), 0);
    const std::string own = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    struct Case {
        std::optional<std::string> stream;
        bool journal;
    };
    for (const Case &c : {Case{std::nullopt, false}, Case{own, true},
                          Case{std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino + 1), false},
                          Case{"garbage", false}, Case{"", false}}) {
        SCOPED_TRACE(c.stream.value_or("(unset)"));
        const support::ScopedEnvironment stream("JOURNAL_STREAM", c.stream);
        EXPECT_EQ(SystemLog::standardErrorIsJournal(), c.journal);
    }
}

} // namespace
} // namespace quillbrook::platform
