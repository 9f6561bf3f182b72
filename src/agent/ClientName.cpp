#include "agent/ClientName.h"

#include "platform/ProcessTable.h"

#include <unistd.h>

namespace quillbrook::agent {

namespace {

std::string lastComponent(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<std::string> appName(std::string_view path)
{
    constexpr std::string_view suffix = ".app";
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (component.size() >= suffix.size() && component.ends_with(suffix))
            return std::string(component.substr(0, component.size() - suffix.size()));
        start = end + 1;
    }
    return std::nullopt;
}

std::string clientName(pid_t parent)
{
    const auto path = platform::executablePath(parent);
    if (!path)
        return "pid " + std::to_string(parent);
    if (auto app = appName(*path))
        return *app;

    const std::string baseName = lastComponent(*path);
    pid_t current = parent;
    for (;;) {
        const auto status = platform::processStatus(current);
        if (!status || status->parent == 0 || status->parent == 1)
            break;
        if (const auto ancestorPath = platform::executablePath(status->parent)) {
            if (const auto app = appName(*ancestorPath))
                return baseName + " (" + *app + ")";
        }
        current = status->parent;
    }
    return baseName;
}

std::string clientName()
{
    return clientName(getppid());
}

std::string cappedClientName(std::string_view name)
{
    if (name.size() <= maxClientNameBytes)
        return std::string(name);
    std::size_t end = maxClientNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return std::string(name.substr(0, end));
}

} // namespace quillbrook::agent
