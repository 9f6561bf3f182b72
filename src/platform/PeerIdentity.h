#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillbrook::platform {

// Who is at the other end of a Unix socket, as the kernel vouches for it.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const PeerCredentials &) const = default;
};

// SO_PEERCRED of a connected Unix socket: on an accepted socket the process
// that connected, taken at connect time. (On the connecting side it names the
// process that created the listening socket, which under socket activation is
// the service manager: clients use the credentials that come with a message
// instead, see Frames.h.) Nothing when the call fails.
std::optional<PeerCredentials> peerCredentials(int socket);

// Makes the socket receive the sender's credentials (SCM_CREDENTIALS) with
// every message. Set it before connecting, so that nothing arrives without
// them. Returns false (errno set) when the kernel refuses.
bool passCredentials(int socket);

// What one side of a connection demands of the process at the other end: it
// runs one of `programs` (the file name of its executable, as
// executableName() reads it) and belongs to this process's user.
struct PeerRequirement {
    std::vector<std::string> programs;

    // Reads the process's executable now, so the check is made against the
    // live process; a process that is gone meets nothing.
    bool isSatisfiedBy(const PeerCredentials &peer) const;
};

} // namespace quillbrook::platform
