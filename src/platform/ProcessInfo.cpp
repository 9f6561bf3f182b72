/*
 * Thin wrappers over POSIX calls: this process's id and effective user id, a probe for whether a
 * process id is in use, and raising the open-descriptor limit.
 */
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

rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t soft = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        // If the raise fails, the old soft limit saved above is still in force, so that value is
        // returned.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return soft;
    }
    return limit.rlim_cur;
}

} // namespace quillbrook::platform
