/*
 * Formats an instant as an RFC 3339 date-time in the local time zone. localOffset() asks the C
 * library for the zone's offset at that instant. jsonDateTime() adds the offset to the Unix
 * seconds, splits the local seconds into a Day and a clock time, and appends "Z" or a signed
 * hours:minutes offset. The chrono overloads reduce to the integer overload.
 */
#include "tools/JsonDates.h"

#include "database/Day.h"

#include <cstdio>
#include <ctime>

namespace quillbrook::tools {

namespace {

constexpr std::int64_t secondsPerDay = 86400;

// The offset from UTC of the current time zone at the instant, cut to whole minutes; 0 when the
// C library cannot convert the instant.
long localOffset(std::int64_t unixSeconds)
{
    // localtime_r is not required to reread TZ itself, so without this call a changed TZ could go
    // unnoticed.
    tzset();
    const std::time_t instant = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (!localtime_r(&instant, &local))
        return 0;
    // In C++ the % operator keeps the sign of tm_gmtoff, so this truncates toward zero: +561
    // becomes +540, and -3599 becomes -3540.
    return local.tm_gmtoff - local.tm_gmtoff % 60;
}

} // namespace

std::string jsonDateTime(std::int64_t unixSeconds)
{
    long offset = localOffset(unixSeconds);
    std::int64_t localSeconds = 0;
    // If the offset would overflow an instant near the int64 limits, the text falls back to UTC so
    // that it still names the same second.
    if (__builtin_add_overflow(unixSeconds, static_cast<std::int64_t>(offset), &localSeconds)) {
        offset = 0;
        localSeconds = unixSeconds;
    }

    const Day day = Day::fromTimestamp(localSeconds);
    // The double modulo keeps the result in 0..86399 for instants before 1970: -1 gives (-1 +
    // 86400) % 86400 = 86399, which is 23:59:59 of the day before.
    const std::int64_t secondOfDay = (localSeconds % secondsPerDay + secondsPerDay) % secondsPerDay;
    char clock[48];
    std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d", static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));

    std::string text = day.description() + clock;
    if (offset == 0) {
        text += 'Z';
    } else {
        // Example: an offset of -18000 seconds gives 300 minutes, written as "-05:00".
        const long minutes = (offset < 0 ? -offset : offset) / 60;
        char zone[48];
        std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
        text += zone;
    }
    return text;
}

std::string jsonDateTime(std::chrono::sys_seconds instant) { return jsonDateTime(instant.time_since_epoch().count()); }

std::string jsonDateTime(std::chrono::system_clock::time_point instant)
{
    // floor rounds toward the past even before 1970, where duration_cast would truncate toward
    // zero: -0.5 s becomes -1 s.
    return jsonDateTime(std::chrono::floor<std::chrono::seconds>(instant));
}

} // namespace quillbrook::tools
