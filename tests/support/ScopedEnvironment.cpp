#include "support/ScopedEnvironment.h"

#include <cstdlib>
#include <ctime>

namespace quillbrook::support {

ScopedEnvironment::ScopedEnvironment(const char *name, std::optional<std::string> value) : m_name(name)
{
    if (const char *old = std::getenv(name))
        m_old = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_old)
        setenv(m_name, m_old->c_str(), 1);
    else
        unsetenv(m_name);
}

TimeZone::TimeZone(const char *rule)
{
    m_variable.emplace("TZ", std::string(rule));
    tzset();
}

TimeZone::~TimeZone()
{
    m_variable.reset();
    tzset();
}

} // namespace quillbrook::support
