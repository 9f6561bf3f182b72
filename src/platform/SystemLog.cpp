#include "platform/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace quillbrook::platform {

namespace {

// openlog keeps the pointer, so the ident must outlive every later call.
constexpr const char *ident = "io.corvantis.quillbrook";

void openOnce()
{
    static std::once_flag opened;
    std::call_once(opened, [] { openlog(ident, LOG_PID, LOG_USER); });
}

} // namespace

SystemLog::SystemLog(std::string category) : m_category(std::move(category)) {}

void SystemLog::log(std::string_view message) const
{
    write(LOG_NOTICE, message);
}

void SystemLog::error(std::string_view message) const
{
    write(LOG_ERR, message);
}

std::string SystemLog::line(std::string_view message) const
{
    std::string text;
    text.reserve(m_category.size() + 2 + message.size());
    text.append(m_category).append(": ").append(message);
    return text;
}

void SystemLog::write(int priority, std::string_view message) const
{
    openOnce();
    // The text goes in as an argument, never as the format: client names and
    // error texts may hold '%'.
    syslog(priority, "%s", line(message).c_str());
}

} // namespace quillbrook::platform
