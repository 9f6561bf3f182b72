#pragma once

// Golden files hold texts that clients read (tool definitions, the schema guide): a change to
// them must be deliberate. With QUILLBROOK_UPDATE_GOLDEN=1 in the environment the test writes the
// current text into the file instead of comparing, so a wanted change is one test run and a
// reviewable diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quillbrook::test {

inline std::string goldenPath(const std::string &name)
{
    return std::string(QUILLBROOK_TEST_SOURCE_DIR) + "/tools/golden/" + name;
}

inline void expectMatchesGolden(const std::string &actual, const std::string &name)
{
    const std::string path = goldenPath(name);
    const char *update = std::getenv("QUILLBROOK_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << actual;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << "missing golden file " << path << " (run with QUILLBROOK_UPDATE_GOLDEN=1)";
    std::ostringstream expected;
    expected << in.rdbuf();
    // On a mismatch the whole text is printed, so the difference shows up next to its context.
    EXPECT_EQ(actual, expected.str()) << "differs from " << path
                                      << "; if the change is intended, run with QUILLBROOK_UPDATE_GOLDEN=1";
}

} // namespace quillbrook::test
