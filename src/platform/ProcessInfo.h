#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace quillbrook::platform {

// The id of this process.
pid_t currentProcessId();

// The effective user id of this process: the owner of the files it creates.
uid_t currentUserId();

// True only when the system says that no process has this id (kill with
// signal 0 fails with ESRCH). A process of another user (EPERM) exists.
bool processIsGone(pid_t pid);

// Raises this process's soft limit of open descriptors to its hard limit, for a
// process that holds a descriptor per client (poll, never select, may use them
// all). Returns the limit now in force; nothing changes when it cannot be read.
rlim_t raiseDescriptorLimit();

} // namespace quillbrook::platform
