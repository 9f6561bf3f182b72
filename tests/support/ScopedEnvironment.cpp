#include "support/ScopedEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace quillbrook::support {

namespace {

// setenv grows the environment array with realloc and so frees the array that another thread's
// getenv may be reading at that moment (glib's gdbus thread reads LANGUAGE while it tears a
// connection down). Each change therefore publishes a new array and leaves the old one, and the
// strings in it, in place for good: a reader sees the old or the new environment, never freed
// memory. Tests change a handful of variables, so what is kept is small.
void replaceVariable(const char *name, const std::optional<std::string> &value)
{
    const std::size_t nameLength = std::strlen(name);
    std::vector<char *> entries;
    for (char **entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, nameLength) != 0 || (*entry)[nameLength] != '=')
            entries.push_back(*entry);
    }
    if (value)
        entries.push_back(strdup((std::string(name) + "=" + *value).c_str()));
    char **array = static_cast<char **>(std::calloc(entries.size() + 1, sizeof(char *)));
    if (!array)
        std::abort();
    std::memcpy(array, entries.data(), entries.size() * sizeof(char *));
    std::atomic_thread_fence(std::memory_order_release);
    environ = array;
}

} // namespace

ScopedEnvironment::ScopedEnvironment(const char *name, std::optional<std::string> value) : m_name(name)
{
    if (const char *old = std::getenv(name))
        m_old = old;
    replaceVariable(name, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    replaceVariable(m_name.c_str(), m_old);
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
