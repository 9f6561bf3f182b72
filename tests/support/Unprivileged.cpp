/*
 * Forks only under root. The parent waits for the child and returns its exit status, of which only
 * the low eight bits come through.
 */
#include "support/Unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook::support {

int runUnprivileged(const std::function<int()> &probe)
{
    if (geteuid() != 0)
        return probe();
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(probe());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

} // namespace quillbrook::support
