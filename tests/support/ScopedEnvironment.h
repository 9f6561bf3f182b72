#pragma once

#include <optional>
#include <string>

namespace quillbrook::support {

// Sets an environment variable (or, given nothing, removes it) for the life of the object, then
// puts the old value back. Safe while other threads call getenv: the environment array they read
// is never changed or released (see the source), unlike with setenv and unsetenv.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Sets the process time zone TZ (a POSIX rule such as "CET-1CEST,M3.5.0,M10.5.0/3", or a zone
// name) for the life of the object, then restores the previous one.
class TimeZone {
public:
    explicit TimeZone(const char *rule);
    ~TimeZone();
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    std::optional<ScopedEnvironment> m_variable;
};

} // namespace quillbrook::support
