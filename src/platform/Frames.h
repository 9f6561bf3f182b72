#pragma once

#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/PeerIdentity.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quillbrook::platform {

// One message on a stream socket: a 4-byte big-endian length N (1 to
// maxFrameLength) and N bytes of a UTF-8 JSON object. File descriptors ride
// along with the frame's first bytes (SCM_RIGHTS); when the receiver has
// passCredentials() set, the kernel adds the sender's credentials.
inline constexpr std::size_t maxFrameLength = 1024 * 1024;

// More descriptors than this in one frame make it malformed.
inline constexpr std::size_t maxFrameDescriptors = 16;

class FrameError : public std::runtime_error {
public:
    enum class Kind {
        closed,    // the peer closed the connection before the frame's first byte
        timedOut,  // the deadline passed
        malformed, // not a frame as described above (also: too long to send)
        failed,    // the system refused (for example the peer is gone while sending)
    };

    FrameError(Kind kind, const std::string &what) : std::runtime_error(what), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct Frame {
    nlohmann::json message;
    // Received with close-on-exec set; owned by the frame.
    std::vector<FileDescriptor> descriptors;
    // The sender as the kernel names it; nothing unless the receiving socket
    // has passCredentials() set.
    std::optional<PeerCredentials> credentials;
};

using Deadline = std::optional<ContinuousClock::time_point>;

// Sends `message` (a JSON object; invalid UTF-8 in its texts is replaced) as
// one frame, passing `descriptors` in the same sendmsg as its first bytes.
// Never raises SIGPIPE. Throws FrameError.
void sendFrame(int socket, const nlohmann::json &message, const std::vector<int> &descriptors = {},
               Deadline deadline = std::nullopt);

// Receives exactly one frame (and nothing after it). Throws FrameError; every
// descriptor that came with a frame that is not returned is closed.
Frame receiveFrame(int socket, Deadline deadline = std::nullopt);

} // namespace quillbrook::platform
