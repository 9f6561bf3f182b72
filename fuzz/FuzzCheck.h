#pragma once

#include <cstdio>
#include <cstdlib>

namespace quillbrook::fuzz {

// A property every input must keep. Checked in every build type (assert() is gone under
// NDEBUG), and a violation aborts, so libFuzzer and the corpus replay report it as a crash.
inline void check(bool holds, const char *property)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", property);
        std::abort();
    }
}

} // namespace quillbrook::fuzz
