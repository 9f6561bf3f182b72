#include "platform/ProcessInfo.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace quillbrook::platform {

pid_t currentProcessId()
{
    return getpid();
}

uid_t currentUserId()
{
    return geteuid();
}

bool processIsGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace quillbrook::platform
