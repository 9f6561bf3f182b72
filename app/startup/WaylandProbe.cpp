#include "startup/WaylandProbe.h"

#include "platform/FileDescriptor.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
constexpr std::uint32_t registryObject = 2;
constexpr std::uint32_t callbackObject = 3;
// A message: the object, then its size in bytes (header included) above its opcode, then the
// arguments, each a multiple of 4 bytes.
constexpr std::size_t headerSize = 8;
// The Wayland client library's bound on one message.
constexpr std::uint32_t largestMessage = 4096;
// More than any compositor's list of globals, before the callback's answer.
constexpr std::size_t mostBytes = 1 << 20;

void put(std::vector<unsigned char> &bytes, std::uint32_t value)
{
    unsigned char word[4];
    std::memcpy(word, &value, sizeof word);
    bytes.insert(bytes.end(), word, word + sizeof word);
}

std::uint32_t wordAt(const std::vector<unsigned char> &bytes, std::size_t offset)
{
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// wl_display.get_registry(new registry), then wl_display.sync(new callback).
std::vector<unsigned char> firstRoundTrip()
{
    std::vector<unsigned char> bytes;
    constexpr std::uint32_t getRegistry = 1, sync = 0, size = 12;
    put(bytes, displayObject);
    put(bytes, size << 16 | getRegistry);
    put(bytes, registryObject);
    put(bytes, displayObject);
    put(bytes, size << 16 | sync);
    put(bytes, callbackObject);
    return bytes;
}

enum class Reading { goOn, done, foreign };

// Which of the round trip's objects may say what (by opcode), as a compositor answers it.
bool expected(std::uint32_t object, std::uint32_t opcode)
{
    switch (object) {
    case displayObject:
        return opcode == 1; // delete_id; error (0) ends it
    case registryObject:
        return opcode <= 1; // global, global_remove
    case callbackObject:
        return opcode == 0; // done
    default:
        return false;
    }
}

// Reads the messages at the start of `bytes`, dropping the whole ones. A header is judged as soon
// as it is there: a socket that is no compositor may say a few bytes and then nothing more.
Reading readMessages(std::vector<unsigned char> &bytes)
{
    std::size_t at = 0;
    while (bytes.size() - at >= headerSize) {
        const std::uint32_t object = wordAt(bytes, at);
        const std::uint32_t size = wordAt(bytes, at + 4) >> 16;
        const std::uint32_t opcode = wordAt(bytes, at + 4) & 0xffff;
        if (!expected(object, opcode) || size < headerSize || size % 4 != 0 || size > largestMessage)
            return Reading::foreign;
        if (bytes.size() - at < size)
            break;
        if (object == callbackObject)
            return Reading::done;
        at += size;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return Reading::goOn;
}

} // namespace

WaylandAnswer askWaylandDisplay(const std::string &path, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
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
    const std::vector<unsigned char> request = firstRoundTrip();
    // A new connection's buffer takes these few bytes whole.
    if (send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return WaylandAnswer::notCompositor;
    std::vector<unsigned char> received;
    std::size_t total = 0;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return WaylandAnswer::notCompositor;
        pollfd waiting{socket.get(), POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
        if (ready < 0 && errno != EINTR)
            return WaylandAnswer::notCompositor;
        if (ready <= 0)
            continue;
        unsigned char chunk[4096];
        const ssize_t got = recv(socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) // closed, or reset
            return WaylandAnswer::notCompositor;
        received.insert(received.end(), chunk, chunk + got);
        total += static_cast<std::size_t>(got);
        switch (readMessages(received)) {
        case Reading::done:
            return WaylandAnswer::compositor;
        case Reading::foreign:
            return WaylandAnswer::notCompositor;
        case Reading::goOn:
            break;
        }
        if (total > mostBytes)
            return WaylandAnswer::notCompositor;
    }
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

bool waylandDisplayPresent(const EnvironmentReader &environment)
{
    struct stat status {};
    if (const auto handed = environment("WAYLAND_SOCKET")) {
        // Read as the client library reads it: a whole decimal number, else no connection.
        char *end = nullptr;
        errno = 0;
        const long descriptor = std::strtol(handed->c_str(), &end, 10);
        if (errno != 0 || end == handed->c_str() || *end != '\0' || descriptor < 0 || descriptor > INT_MAX)
            return false;
        return fstat(static_cast<int>(descriptor), &status) == 0 && S_ISSOCK(status.st_mode);
    }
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
