#pragma once

#include <chrono>
#include <stop_token>

namespace quillbrook::platform {

// A monotonic clock that keeps counting while the computer sleeps
// (CLOCK_BOOTTIME), so deadlines and idle time-outs include suspended time.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

// Sleeps until `deadline` on the continuous clock. Returns false as soon as a
// stop is requested on `stop` (checked at least every few milliseconds), true
// when the deadline was reached.
bool sleepUntil(ContinuousClock::time_point deadline, std::stop_token stop = {});

} // namespace quillbrook::platform
