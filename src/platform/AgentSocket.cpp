/*
 * Finds, claims, connects to and removes the agent's Unix stream socket. listenAsAgent first takes
 * a socket handed over by the service manager. Otherwise it takes an exclusive flock on
 * "<path>.lock", binds the path, probes and replaces a stale socket file, and records the bound
 * file's device and inode so that removeBoundSocketFile deletes only that file later. When the
 * place is held, probe, lockHolder and otherListener turn a connection attempt into an
 * AgentPathTaken explanation. Clients find the same path with agentSocketPath and reach it with
 * connectToAgent, which retries a full queue until a deadline.
 */
#include "platform/AgentSocket.h"

#include "platform/PeerIdentity.h"
#include "platform/ProcessTable.h"
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillbrook::platform {

namespace {

constexpr int activationDescriptor = 3; // SD_LISTEN_FDS_START

std::system_error failure(int error, const std::string &what)
{
    // The errno is kept with generic_category, so callers can compare it with std::errc values
    // such as ENOENT.
    return std::system_error(error, std::generic_category(), what);
}

sockaddr_un socketAddress(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating null, so a path as long as sun_path itself is
    // refused. An empty path is refused too, since it would name no file.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        throw failure(ENAMETOOLONG, "The socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// "name (uid N)", or "uid N" for an id without a name.
std::string userName(uid_t uid)
{
    passwd entry{};
    passwd *found = nullptr;
    // On any lookup failure, including a buffer that is too small, the plain "uid N" form is used.
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

void checkPrivateFolder(const std::string &folder)
{
    struct stat status{};
    // lstat is used so that a symbolic link is reported as such and not followed.
    if (lstat(folder.c_str(), &status) != 0)
        throw failure(errno, "The folder " + folder + " cannot be used");
    if (S_ISLNK(status.st_mode))
        throw failure(ELOOP, "The folder " + folder + " is a symbolic link");
    if (!S_ISDIR(status.st_mode))
        throw failure(ENOTDIR, "The folder " + folder + " is not a folder");
    // Ownership is compared with the effective uid. A folder owned by another uid names that owner
    // in the message.
    if (status.st_uid != geteuid())
        throw failure(EPERM, "The folder " + folder + " belongs to another user, " + userName(status.st_uid) +
                                 "; remove it or set XDG_RUNTIME_DIR");
    // Any group or other bit refuses the folder: 0750 fails, 0700 passes.
    if (status.st_mode & 077)
        throw failure(EPERM, "The folder " + folder + " is open to other users");
}

bool parseInteger(const char *text, long &value)
{
    if (!text || !*text)
        return false;
    const char *end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole string must parse. "12x", an overflowing value and a leading '+' or space are all
    // refused; a leading '-' is accepted by from_chars.
    return error == std::errc() && stop == end;
}

enum class Probe { live, refused, gone };

struct ProbeResult {
    Probe state = Probe::gone;
    // live: the process that made the listening socket, where the kernel tells it.
    std::optional<PeerCredentials> listener;
};

// Whether something accepts connections at `path` right now.
ProbeResult probe(const std::string &path)
{
    const sockaddr_un address = socketAddress(path);
    // Non-blocking, so a full listen queue answers EAGAIN at once instead of waiting.
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        throw failure(errno, "Creating a socket failed");
    for (;;) {
        if (connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            return {Probe::live, peerCredentials(socket.get())};
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN: // its queue is full: busy, but alive
            return {Probe::live, std::nullopt};
        case ECONNREFUSED:
            return {Probe::refused, std::nullopt};
        case ENOENT:
            return {Probe::gone, std::nullopt};
        default:
            // Other errors, such as EACCES, are thrown; lockHolder catches them and keeps the
            // agent verdict.
            throw failure(errno, "Connecting to " + path + " failed");
        }
    }
}

// What holds the place of an agent at `path` while another process holds its lock.
AgentPathTaken lockHolder(const std::string &path)
{
    // It starts as a reachable agent; only a probe that finds no live listener changes it.
    AgentPathTaken taken{AgentPathTaken::Holder::agent, path};
    try {
        const Probe state = probe(path).state;
        if (state != Probe::live) {
            taken.holder = AgentPathTaken::Holder::unreachableAgent;
            // refused means a socket file is there with no listener; gone means no file is there.
            taken.fileThere = state == Probe::refused;
        }
    } catch (const std::system_error &) {
        // Something is there that this process may not connect to: the other agent's, as far as
        // can be told.
    }
    return taken;
}

AgentPathTaken otherListener(const std::string &path, const std::optional<PeerCredentials> &listener)
{
    AgentPathTaken taken{AgentPathTaken::Holder::otherProgram, path};
    // A pid of 0 or less means no process was reported, so the pid and name stay empty.
    if (listener && listener->pid > 0) {
        taken.listenerPid = listener->pid;
        taken.listenerName = executableName(listener->pid);
    }
    return taken;
}

} // namespace

std::string agentSocketPath(std::string_view serviceName, bool createFolder, const AgentSocketRoots &roots)
{
    if (const auto runtime = runtimeFolder(roots.runUser))
        return pathInFolder(*runtime, serviceName);

    // /tmp is shared by every user: only a folder that is ours alone will do.
    const std::string folder = pathInFolder(roots.temporary, "io.corvantis.quillbrook-" + std::to_string(geteuid()));
    // EEXIST is accepted here; checkPrivateFolder then decides whether the existing folder is fit.
    // Without createFolder, a missing folder fails in its lstat.
    if (createFolder && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw failure(errno, "Creating the folder " + folder + " failed");
    checkPrivateFolder(folder);
    return pathInFolder(folder, "agent");
}

FileDescriptor connectToAgent(const std::string &path, bool withCredentials, Deadline deadline)
{
    const sockaddr_un address = socketAddress(path);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        throw failure(errno, "Creating a socket failed");
    if (withCredentials && !passCredentials(socket.get()))
        throw failure(errno, "Asking for the agent's credentials failed");

    // Non-blocking, a full listen queue answers EAGAIN instead of waiting
    // without bound; it is tried again until the deadline.
    for (;;) {
        if (connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            throw failure(errno, "Connecting to " + path + " failed");
        // The deadline is checked only after a failed attempt, so at least one connect is made
        // even with a past deadline. Attempts are 10 ms apart.
        if (deadline && ContinuousClock::now() >= *deadline)
            throw failure(ETIMEDOUT, "Connecting to " + path + " failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int flags = fcntl(socket.get(), F_GETFL);
    // Blocking mode is restored, so later reads and writes on the connection wait normally.
    if (flags < 0 || fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw failure(errno, "Setting up the socket failed");
    return socket;
}

std::optional<FileDescriptor> activatedSocket()
{
    long pid = 0;
    long count = 0;
    // Both variables must be whole integers, LISTEN_PID must be this process, and exactly one
    // descriptor must be passed. LISTEN_FDS=2 is not taken.
    const bool ours = parseInteger(std::getenv("LISTEN_PID"), pid) && pid == getpid() &&
                      parseInteger(std::getenv("LISTEN_FDS"), count) && count == 1;
    // The variables are removed even when they are meant for another pid, for example when
    // inherited from a parent.
    if (std::getenv("LISTEN_PID") || std::getenv("LISTEN_FDS")) {
        unsetenv("LISTEN_PID");
        unsetenv("LISTEN_FDS");
        unsetenv("LISTEN_FDNAMES");
    }
    if (!ours)
        return std::nullopt;

    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    // Descriptor 3 is used only when it is a stream socket in the listening state; otherwise it is
    // left alone.
    if (getsockopt(activationDescriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    length = sizeof listening;
    if (getsockopt(activationDescriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening)
        return std::nullopt;
    const int flags = fcntl(activationDescriptor, F_GETFD);
    // Made close-on-exec so that child processes do not inherit the listening socket.
    if (flags < 0 || fcntl(activationDescriptor, F_SETFD, flags | FD_CLOEXEC) != 0)
        return std::nullopt;
    return FileDescriptor(activationDescriptor);
}

std::optional<AgentListener> listenAsAgent(const std::string &path, std::optional<AgentPathTaken> *taken)
{
    if (auto activated = activatedSocket())
        return AgentListener{std::move(*activated), true, FileDescriptor(), std::nullopt};

    const sockaddr_un address = socketAddress(path);
    const std::string lockPath = path + ".lock";
    // O_NOFOLLOW makes a symbolic link at the lock path fail to open. Only the flock on this
    // descriptor marks the place as held.
    FileDescriptor lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock)
        throw failure(errno, "Opening " + lockPath + " failed");
    // LOCK_NB makes a held lock answer at once with EWOULDBLOCK instead of blocking; EINTR is
    // retried.
    while (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            if (taken)
                *taken = lockHolder(path);
            return std::nullopt;
        }
        if (errno != EINTR)
            throw failure(errno, "Locking " + lockPath + " failed");
    }

    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throw failure(errno, "Creating a socket failed");
    // Attempts 0 to 3 allow at most four binds. For example, after a stale file is removed,
    // attempt 1 binds.
    for (int attempt = 0;; ++attempt) {
        if (bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        if (errno != EADDRINUSE || attempt >= 3)
            throw failure(errno, "Binding " + path + " failed");
        // The lock is ours here, so whatever occupies the path is no agent that holds this lock.
        const ProbeResult found = probe(path);
        switch (found.state) {
        case Probe::live:
            if (taken)
                *taken = otherListener(path, found.listener);
            return std::nullopt;
        case Probe::gone:
            // The file vanished between bind and probe, so bind is tried again.
            continue;
        case Probe::refused: {
            // Only a socket file is ours to replace; anything else stays.
            struct stat status{};
            // lstat makes a symbolic link to a socket fail S_ISSOCK, so a link is never unlinked
            // as stale.
            if (lstat(path.c_str(), &status) != 0) {
                if (errno == ENOENT)
                    continue;
                throw failure(errno, "Binding " + path + " failed");
            }
            if (!S_ISSOCK(status.st_mode))
                throw failure(EADDRINUSE, "Binding " + path + " failed: something other than a socket is there");
            // ENOENT is tolerated because the file may have vanished in the meantime.
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                throw failure(errno, "Removing the stale socket " + path + " failed");
            continue;
        }
        }
    }
    // Nobody can connect before listen(), so the mode is right before anyone
    // can reach the socket.
    if (chmod(path.c_str(), 0600) != 0)
        throw failure(errno, "Setting the mode of " + path + " failed");
    struct stat bound{};
    // Device and inode are taken right after binding, before listen lets anyone connect.
    if (lstat(path.c_str(), &bound) != 0)
        throw failure(errno, "Reading " + path + " failed");
    if (listen(socket.get(), SOMAXCONN) != 0)
        throw failure(errno, "Listening on " + path + " failed");
    // The lock moves into the listener and is held for as long as the caller keeps it.
    return AgentListener{std::move(socket), false, std::move(lock), BoundSocketFile{path, bound.st_dev, bound.st_ino}};
}

bool removeBoundSocketFile(const BoundSocketFile &file)
{
    struct stat now{};
    // Any mismatch returns false without removing anything: a failed lstat, a file that is not a
    // socket, or another device or inode.
    if (lstat(file.path.c_str(), &now) != 0 || !S_ISSOCK(now.st_mode) || now.st_dev != file.device ||
        now.st_ino != file.inode)
        return false;
    return unlink(file.path.c_str()) == 0;
}

FileDescriptor acceptConnection(int listener)
{
    for (;;) {
        // Accepted connections get close-on-exec at creation, so children never inherit them.
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            return FileDescriptor(connection);
        // A client that gave up before being accepted is no failure of ours.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        // Any other error, such as running out of descriptors, goes to the caller.
        throw failure(errno, "Accepting a connection failed");
    }
}

void ignoreBrokenPipes()
{
    struct sigaction action{};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    // The setting applies to the whole process, every thread included.
    sigaction(SIGPIPE, &action, nullptr);
}

} // namespace quillbrook::platform
