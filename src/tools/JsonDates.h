#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quillbrook::tools {

// Points in time as replies write them: an RFC 3339 date-time in the machine's current time zone,
// whole seconds (a fraction is dropped, rounding toward the past), the offset with a colon, and
// "Z" for a zero offset: "2025-03-14T09:26:53+01:00". The zone is read afresh for every date, so
// a change of TZ applies at once.
//
// Every input gives a text, never an error: an offset that is not whole minutes (historic local
// mean times) is cut to whole minutes and the clock time follows it, so the text still names the
// same second; an instant whose local time cannot be computed is written in UTC. Years below
// 1000 are padded to four digits; later years are written in full.
std::string jsonDateTime(std::int64_t unixSeconds);
std::string jsonDateTime(std::chrono::sys_seconds instant);
std::string jsonDateTime(std::chrono::system_clock::time_point instant);

} // namespace quillbrook::tools
