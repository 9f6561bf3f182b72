/*
 * Sends and receives length-prefixed JSON frames over a stream socket, with file descriptors and
 * sender credentials carried as ancillary data. Both directions use non-blocking calls and fall
 * back on waitFor, which polls until the socket is ready or the optional deadline passes. On
 * receive, Receiver reads the 4-byte header and then the body, gathering every descriptor and
 * credential that arrives on the way, so they either end up in the returned Frame or are closed
 * when an exception unwinds. sendFrame attaches the descriptors only to the first sendmsg that
 * accepts bytes.
 */
#include "platform/Frames.h"

#include "platform/JsonText.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace quillbrook::platform {

namespace {

// strerror reads errno here, so this must be called before anything else can change it.
FrameError systemFailure(const char *what)
{
    return FrameError(FrameError::Kind::failed, std::string(what) + ": " + std::strerror(errno));
}

// Waits until the socket is ready for `events`; false when the deadline passed.
bool waitFor(int socket, short events, const Deadline &deadline)
{
    for (;;) {
        // -1 lets poll wait without limit when there is no deadline.
        int timeout = -1;
        // With a deadline, the time left becomes the poll timeout, capped at 60 s; a longer wait
        // simply goes round the loop with a fresh remainder. Example: 2.3 ms left polls for 3 ms.
        if (deadline) {
            const auto left = *deadline - ContinuousClock::now();
            if (left <= std::chrono::nanoseconds::zero())
                return false;
            // Rounded up, so the wait never ends early and spins.
            timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60'000));
        }
        pollfd entry{socket, events, 0};
        const int ready = poll(&entry, 1, timeout);
        // Any event counts, including POLLHUP or POLLERR, so the next recvmsg or sendmsg reports
        // what actually happened.
        if (ready > 0)
            return true;
        // A signal retries; a timeout of 0 ready loops back, where the deadline check decides.
        if (ready < 0 && errno != EINTR)
            throw systemFailure("Waiting on the socket failed");
    }
}

// Room for the largest number of descriptors we take plus the credentials.
constexpr std::size_t controlSize = CMSG_SPACE(sizeof(int) * maxFrameDescriptors) + CMSG_SPACE(sizeof(ucred));

// Descriptors and credentials collected over all recvmsg calls for one frame; because descriptors
// are held as FileDescriptor, throwing out of read closes them.
class Receiver {
public:
    Receiver(int socket, const Deadline &deadline) : m_socket(socket), m_deadline(deadline) {}

    // Fills `buffer` completely; `first` says whether an end of stream right
    // away is a closed connection rather than a cut frame.
    void read(char *buffer, std::size_t length, bool first)
    {
        std::size_t filled = 0;
        while (filled < length) {
            iovec data{buffer + filled, length - filled};
            alignas(cmsghdr) char control[controlSize];
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            // MSG_DONTWAIT keeps each call from blocking past the deadline; MSG_CMSG_CLOEXEC sets
            // close-on-exec on received descriptors within the same call.
            const ssize_t got = recvmsg(m_socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (!waitFor(m_socket, POLLIN, m_deadline))
                        throw FrameError(FrameError::Kind::timedOut, "No frame arrived in time");
                    continue;
                }
                throw systemFailure("Receiving a frame failed");
            }
            // Descriptors are taken over before anything else, so that every
            // way out below closes them.
            takeControl(message);
            if (message.msg_flags & MSG_CTRUNC)
                throw FrameError(FrameError::Kind::malformed, "Too many descriptors came with the frame");
            // Zero bytes means end of stream; only before the header's first byte is that a clean
            // close.
            if (got == 0) {
                if (first && filled == 0)
                    throw FrameError(FrameError::Kind::closed, "The connection was closed");
                throw FrameError(FrameError::Kind::malformed, "The connection was closed within a frame");
            }
            filled += static_cast<std::size_t>(got);
        }
    }

    std::vector<FileDescriptor> descriptors;
    std::optional<PeerCredentials> credentials;

private:
    void takeControl(msghdr &message)
    {
        bool credentialsChanged = false;
        for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
            if (entry->cmsg_level != SOL_SOCKET)
                continue;
            if (entry->cmsg_type == SCM_RIGHTS) {
                // The payload length is cmsg_len minus the header; on 64-bit Linux CMSG_LEN(0) is
                // 16, so cmsg_len 28 gives 12 / 4 = 3 descriptors.
                const std::size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t index = 0; index < count; ++index) {
                    int descriptor = -1;
                    // Copied out byte-wise rather than read through a cast of the control buffer.
                    std::memcpy(&descriptor, CMSG_DATA(entry) + index * sizeof(int), sizeof(int));
                    descriptors.emplace_back(descriptor);
                }
            } else if (entry->cmsg_type == SCM_CREDENTIALS && entry->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred sender{};
                std::memcpy(&sender, CMSG_DATA(entry), sizeof sender);
                // Credentials from each recvmsg of the frame are compared with the ones seen
                // before within this frame.
                const PeerCredentials seen{sender.pid, sender.uid, sender.gid};
                if (credentials && *credentials != seen)
                    credentialsChanged = true;
                credentials = seen;
            }
        }
        // One frame comes from one sender; bytes from another process
        // (through a shared descriptor) make it untrustworthy.
        if (credentialsChanged)
            throw FrameError(FrameError::Kind::malformed, "The frame came from more than one sender");
    }

    int m_socket;
    Deadline m_deadline;
};

} // namespace

void sendFrame(int socket, const nlohmann::json &message, const std::vector<int> &descriptors, Deadline deadline)
{
    if (!message.is_object())
        throw FrameError(FrameError::Kind::malformed, "A frame holds a JSON object");
    if (descriptors.size() > maxFrameDescriptors)
        throw FrameError(FrameError::Kind::malformed, "Too many descriptors for one frame");
    // The replace handler turns invalid UTF-8 into replacement characters instead of making dump
    // throw.
    const std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (body.size() > maxFrameLength)
        throw FrameError(FrameError::Kind::malformed, "The frame is too long");

    // Big-endian length: a 300-byte body gives the header 00 00 01 2C.
    std::string bytes(4, '\0');
    const auto length = static_cast<std::uint32_t>(body.size());
    bytes[0] = static_cast<char>((length >> 24) & 0xff);
    bytes[1] = static_cast<char>((length >> 16) & 0xff);
    bytes[2] = static_cast<char>((length >> 8) & 0xff);
    bytes[3] = static_cast<char>(length & 0xff);
    bytes += body;

    // Sized for the most descriptors allowed; msg_controllen below shrinks to the actual count.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxFrameDescriptors)];
    // An empty list counts as already sent, so no control message is attached at all.
    bool descriptorsSent = descriptors.empty();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec data{bytes.data() + sent, bytes.size() - sent};
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        if (!descriptorsSent) {
            std::memset(control, 0, sizeof control);
            header.msg_control = control;
            header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
            cmsghdr *entry = CMSG_FIRSTHDR(&header);
            entry->cmsg_level = SOL_SOCKET;
            entry->cmsg_type = SCM_RIGHTS;
            entry->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(entry), descriptors.data(), sizeof(int) * descriptors.size());
        }
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure instead of SIGPIPE.
        const ssize_t done = sendmsg(socket, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitFor(socket, POLLOUT, deadline))
                    throw FrameError(FrameError::Kind::timedOut, "The frame could not be sent in time");
                continue;
            }
            throw systemFailure("Sending a frame failed");
        }
        // The descriptors went with the first bytes that were accepted.
        descriptorsSent = true;
        // After a partial send the loop resumes from this offset, now without descriptors.
        sent += static_cast<std::size_t>(done);
    }
}

Frame receiveFrame(int socket, Deadline deadline)
{
    Receiver receiver(socket, deadline);
    unsigned char header[4];
    // first is true here so a close before the header is Kind::closed; the body read passes false,
    // making any close there malformed.
    receiver.read(reinterpret_cast<char *>(header), sizeof header, true);
    const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                 (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // A zero length is refused as well, since even the smallest object needs bytes.
    if (length == 0 || length > maxFrameLength)
        throw FrameError(FrameError::Kind::malformed, "The frame length is out of range");

    std::string body(length, '\0');
    receiver.read(body.data(), body.size(), false);
    // Checked after the whole frame because each recvmsg may bring up to maxFrameDescriptors, so
    // several reads can together exceed the limit.
    if (receiver.descriptors.size() > maxFrameDescriptors)
        throw FrameError(FrameError::Kind::malformed, "Too many descriptors came with the frame");
    auto message = parseJsonObject(body);
    if (!message)
        throw FrameError(FrameError::Kind::malformed, "The frame holds no JSON object");
    // The credentials are the ones last seen, or nothing when the socket did not pass any.
    return Frame{std::move(*message), std::move(receiver.descriptors), receiver.credentials};
}

} // namespace quillbrook::platform
