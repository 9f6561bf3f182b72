#pragma once

#include <sys/types.h>

namespace quillbrook::platform {

// The id of this process.
pid_t currentProcessId();

// The effective user id of this process: the owner of the files it creates.
uid_t currentUserId();

// True only when the system says that no process has this id (kill with
// signal 0 fails with ESRCH). A process of another user (EPERM) exists.
bool processIsGone(pid_t pid);

} // namespace quillbrook::platform
