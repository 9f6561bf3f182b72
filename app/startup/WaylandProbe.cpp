#include "startup/WaylandProbe.h"

#include "platform/FileDescriptor.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quillbrook::app {

namespace {

// The objects of the round trip: the display is always 1; the client numbers its own from 2.
constexpr std::uint32_t displayObject = 1;
constexpr std::uint32_t callbackObject = 2;
// A message: the object, then its size in bytes (header included) above its opcode, then the
// arguments, each a multiple of 4 bytes. Every message of the round trip has one argument.
constexpr std::size_t headerSize = 8;
constexpr std::uint32_t messageSize = 12;

void put(std::vector<unsigned char> &bytes, std::uint32_t value)
{
    unsigned char word[4];
    std::memcpy(word, &value, sizeof word);
    bytes.insert(bytes.end(), word, word + sizeof word);
}

std::uint32_t wordAt(const unsigned char *bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// wl_display.sync(new callback): every compositor answers it at once with the callback's done and
// the display's delete_id, which frees the callback's id again. Nothing of the client's is left
// then, so a connection handed over can be given to the client library as if new: it numbers its
// objects from 2 again, as the protocol allows once an id is deleted.
std::vector<unsigned char> syncRequest()
{
    std::vector<unsigned char> bytes;
    constexpr std::uint32_t sync = 0;
    put(bytes, displayObject);
    put(bytes, messageSize << 16 | sync);
    put(bytes, callbackObject);
    return bytes;
}

using Clock = std::chrono::steady_clock;

// Reads exactly `size` bytes, never more: what follows on a connection handed over is the client
// library's. False when the connection closed, failed or said too little before the deadline.
bool receive(int connection, unsigned char *into, std::size_t size, Clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd waiting{connection, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t read = recv(connection, into + got, size - got, MSG_DONTWAIT);
        if (read < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (read <= 0) // closed, or reset
            return false;
        got += static_cast<std::size_t>(read);
    }
    return true;
}

} // namespace

WaylandAnswer askWaylandConnection(int connection, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    const std::vector<unsigned char> request = syncRequest();
    // A new connection's buffer takes these few bytes whole. The descriptor's own flags stay as
    // they are: a connection handed over shares them with the client library.
    if (send(connection, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
        != static_cast<ssize_t>(request.size()))
        return WaylandAnswer::notCompositor;
    bool done = false;
    bool deleted = false;
    while (!done || !deleted) {
        unsigned char message[messageSize];
        // A header is judged as soon as it is there: a socket that is no compositor may say a
        // few bytes and then nothing more.
        if (!receive(connection, message, headerSize, deadline))
            return WaylandAnswer::notCompositor;
        const std::uint32_t object = wordAt(message);
        const std::uint32_t size = wordAt(message + 4) >> 16;
        const std::uint32_t opcode = wordAt(message + 4) & 0xffff;
        // Anything else (the display's error, bytes of another protocol) is no compositor's answer.
        const bool isDone = object == callbackObject && opcode == 0 && !done;
        const bool isDelete = object == displayObject && opcode == 1 && !deleted;
        if ((!isDone && !isDelete) || size != messageSize)
            return WaylandAnswer::notCompositor;
        if (!receive(connection, message + headerSize, messageSize - headerSize, deadline))
            return WaylandAnswer::notCompositor;
        if (isDelete && wordAt(message + headerSize) != callbackObject)
            return WaylandAnswer::notCompositor;
        done = done || isDone;
        deleted = deleted || isDelete;
    }
    return WaylandAnswer::compositor;
}

WaylandAnswer askWaylandDisplay(const std::string &path, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return WaylandAnswer::nothing;
    std::memcpy(address.sun_path, path.data(), path.size());
    const platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return WaylandAnswer::nothing;
    // A listener whose queue is full makes a connection wait (the client library's would wait for
    // ever): try again until the time is up.
    while (connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return WaylandAnswer::nothing;
        if (Clock::now() >= deadline)
            return WaylandAnswer::notCompositor;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return askWaylandConnection(socket.get(),
                                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

std::optional<std::string> waylandSocketPath(const EnvironmentReader &environment)
{
    if (environment("WAYLAND_SOCKET"))
        return std::nullopt;
    const std::string name = environment("WAYLAND_DISPLAY").value_or("wayland-0");
    if (name.empty())
        return std::nullopt;
    if (name.starts_with('/'))
        return name;
    const auto folder = environment("XDG_RUNTIME_DIR");
    if (!folder || !folder->starts_with('/'))
        return std::nullopt;
    return *folder + "/" + name;
}

std::optional<int> handedOverConnection(const EnvironmentReader &environment)
{
    const auto handed = environment("WAYLAND_SOCKET");
    if (!handed)
        return std::nullopt;
    // Read as the client library reads it: a whole decimal number, else no connection.
    char *end = nullptr;
    errno = 0;
    const long descriptor = std::strtol(handed->c_str(), &end, 10);
    if (errno != 0 || end == handed->c_str() || *end != '\0' || descriptor < 0 || descriptor > INT_MAX)
        return std::nullopt;
    struct stat status {};
    if (fstat(static_cast<int>(descriptor), &status) != 0 || !S_ISSOCK(status.st_mode))
        return std::nullopt;
    return static_cast<int>(descriptor);
}

bool waylandDisplayPresent(const EnvironmentReader &environment)
{
    if (environment("WAYLAND_SOCKET"))
        return handedOverConnection(environment).has_value();
    struct stat status {};
    const auto path = waylandSocketPath(environment);
    return path && stat(path->c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

bool qtConnectsToWayland(const std::vector<std::string> &arguments, const EnvironmentReader &environment,
                         bool waylandPluginInstalled)
{
    const auto display = environment("DISPLAY");
    for (const std::string &name : qtPlatformOrder(arguments, environment)) {
        if (name.starts_with("wayland"))
            return waylandPluginInstalled;
        // X cannot start without a DISPLAY; Qt then tries the next one.
        if (name != "xcb" || (display && !display->empty()))
            return false;
    }
    return false;
}

} // namespace quillbrook::app
