#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace quillbrook::platform {

namespace {

timespec toTimespec(ContinuousClock::time_point point)
{
    const auto ns = point.time_since_epoch().count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

ContinuousClock::time_point ContinuousClock::now() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return time_point(duration(static_cast<rep>(now.tv_sec) * 1'000'000'000 + now.tv_nsec));
}

bool sleepUntil(ContinuousClock::time_point deadline, std::stop_token stop)
{
    // clock_nanosleep cannot be woken by a stop request, so a stoppable sleep
    // goes in short slices; an unstoppable one sleeps in one go.
    constexpr auto slice = std::chrono::milliseconds(10);
    for (;;) {
        if (stop.stop_requested())
            return false;
        const auto now = ContinuousClock::now();
        if (now >= deadline)
            return true;
        const auto until = stop.stop_possible() ? std::min(deadline, now + slice) : deadline;
        const timespec target = toTimespec(until);
        while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &target, nullptr) == EINTR) {
        }
    }
}

} // namespace quillbrook::platform
