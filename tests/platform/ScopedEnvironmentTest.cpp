#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillbrook::support {
namespace {

std::vector<char *> entriesOf(char **array)
{
    std::vector<char *> entries;
    for (char **entry = array; *entry; ++entry)
        entries.push_back(*entry);
    entries.push_back(nullptr);
    return entries;
}

// A thread's getenv may be walking the array it read before another thread changes a variable;
// that array must stay as it was, with its terminating null, whether the change adds, replaces or
// removes a variable.
TEST(ScopedEnvironmentTest, LeavesTheArrayAReaderHoldsUntouched)
{
    const ScopedEnvironment replaced("QB_SCOPED_REPLACED", std::string("before"));
    char **held = environ;
    const std::vector<char *> before = entriesOf(held);
    {
        const ScopedEnvironment added("QB_SCOPED_ADDED", std::string("one"));
        const ScopedEnvironment changed("QB_SCOPED_REPLACED", std::string("after"));
        const ScopedEnvironment removed("QB_SCOPED_REPLACED", std::nullopt);
        EXPECT_STREQ(std::getenv("QB_SCOPED_ADDED"), "one");
        EXPECT_EQ(std::getenv("QB_SCOPED_REPLACED"), nullptr);
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(held[i], before[i]) << "entry " << i;
    }
    EXPECT_EQ(std::getenv("QB_SCOPED_ADDED"), nullptr);
    EXPECT_STREQ(std::getenv("QB_SCOPED_REPLACED"), "before");
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(held[i], before[i]) << "entry " << i;
}

// Many changes while another thread reads the environment without pause: every value it sees is
// one that was set.
TEST(ScopedEnvironmentTest, ReadersSeeWholeValuesWhileVariablesComeAndGo)
{
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            const char *value = std::getenv("QB_SCOPED_COMING");
            if (value && std::string(value) != "value")
                ++wrong;
            (void)std::getenv("LANGUAGE");
        }
    });
    for (int round = 0; round < 200; ++round) {
        std::vector<std::unique_ptr<ScopedEnvironment>> variables;
        for (int i = 0; i < 16; ++i)
            variables.push_back(std::make_unique<ScopedEnvironment>(
                ("QB_SCOPED_" + std::to_string(i)).c_str(), std::string(64, 'x')));
        const ScopedEnvironment coming("QB_SCOPED_COMING", std::string("value"));
        while (!variables.empty())
            variables.pop_back();
    }
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace quillbrook::support
