#pragma once

// How much more time and memory code takes in a sanitizer build (QUILLBROOK_SANITIZE, set by the
// build for the test programs): tests that allow a margin over a budget scale it by these, so the
// instrumentation's overhead is not taken for a fault.

namespace quillbrook::support {

#ifdef QUILLBROOK_SANITIZE
inline constexpr int sanitizerTimeFactor = 4;
inline constexpr int sanitizerMemoryFactor = 2;
// Freed memory AddressSanitizer holds back from reuse (its default quarantine): a test of what a
// process holds while it churns through buffers sees that much more.
inline constexpr long long sanitizerQuarantineBytes = 256LL * 1024 * 1024;
#else
inline constexpr int sanitizerTimeFactor = 1;
inline constexpr int sanitizerMemoryFactor = 1;
inline constexpr long long sanitizerQuarantineBytes = 0;
#endif

} // namespace quillbrook::support
