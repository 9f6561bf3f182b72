/*
 * Reads a Unix socket peer's credentials from the kernel, turns on credentials with every message,
 * and checks a peer by its user and the live process's executable name.
 */
#include "platform/PeerIdentity.h"

#include "platform/ProcessTable.h"

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace quillbrook::platform {

std::optional<PeerCredentials> peerCredentials(int socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A failed call, or a reply of another size, gives nothing rather than a partly filled record.
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    if (credentials.pid <= 0)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool passCredentials(int socket)
{
    const int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

bool PeerRequirement::isSatisfiedBy(const PeerCredentials &peer) const
{
    // A peer of another user fails before its executable is read.
    if (peer.pid <= 0 || peer.uid != geteuid())
        return false;
    const auto name = executableName(peer.pid);
    return name && std::find(programs.begin(), programs.end(), *name) != programs.end();
}

} // namespace quillbrook::platform
