/*
 * Exercises framing over Unix stream sockets: a frame is a four-byte big-endian length followed by
 * a compact JSON object, optionally carrying descriptors and the sender's credentials. Frames are
 * sent either with sendFrame or as raw bytes through helpers that skip its checks, and are read
 * with receiveFrame, which returns a Frame or throws a FrameError whose kind the tests compare.
 * Descriptors that arrive with a refused frame are expected to be closed. This is checked through
 * a pipe whose read end sees end of file only once every copy of its write end is gone.
 */
#include "platform/Frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
    SocketPair()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // Each end is handed to a FileDescriptor, so it closes when the pair goes out of scope; a
        // socketpair works both ways, and the names only mark roles.
        sender.reset(ends[0]);
        receiver.reset(ends[1]);
    }
    FileDescriptor sender;
    FileDescriptor receiver;
};

struct Pipe {
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
    }
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

void writeRaw(int socket, const std::string &bytes)
{
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a failed
    // assertion returns only from this helper.
    ASSERT_EQ(send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string lengthPrefix(std::uint32_t length)
{
    // Most significant byte first: 15 gives the bytes 0, 0, 0, 15, which is the prefix of the
    // 15-byte body {"agent":"1.0"}.
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// A raw frame sent with descriptors, bypassing sendFrame's own checks.
void sendRawWithDescriptors(int socket, const std::string &bytes, const std::vector<int> &descriptors)
{
    iovec data{const_cast<char *>(bytes.data()), bytes.size()};
    // Room for up to 64 descriptors; msg_controllen below covers only the ones actually passed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)]{};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    // CMSG_SPACE includes header and alignment padding for the buffer, while cmsg_len takes the
    // unpadded CMSG_LEN that the kernel reads.
    header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr *entry = CMSG_FIRSTHDR(&header);
    entry->cmsg_level = SOL_SOCKET;
    entry->cmsg_type = SCM_RIGHTS;
    entry->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(entry), descriptors.data(), sizeof(int) * descriptors.size());
    ASSERT_EQ(sendmsg(socket, &header, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether every copy of a pipe's write end is closed: its read end then ends.
bool writeEndIsClosedEverywhere(int readEnd)
{
    const int flags = fcntl(readEnd, F_GETFL);
    fcntl(readEnd, F_SETFL, flags | O_NONBLOCK);
    char byte;
    // The pipe must be empty here: a read of 0 means no writer is left, -1 with EAGAIN means one
    // is still open, and a pending byte would also give false.
    const ssize_t got = read(readEnd, &byte, 1);
    fcntl(readEnd, F_SETFL, flags);
    return got == 0;
}

// A frame that does arrive is recorded as a test failure; the kind returned then is only a
// placeholder.
FrameError::Kind receiveFailure(int socket, Deadline deadline = std::nullopt)
{
    try {
        receiveFrame(socket, deadline);
    } catch (const FrameError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "a frame was received";
    return FrameError::Kind::failed;
}

TEST(FramesTest, SendsABigEndianLengthAndCompactJson)
{
    SocketPair pair;
    sendFrame(pair.sender.get(), {{"agent", "1.0"}});
    std::array<char, 64> buffer{};
    // The whole 19-byte frame (4 of length, 15 of body) is already queued on the socketpair, so
    // one recv reads it.
    const ssize_t got = recv(pair.receiver.get(), buffer.data(), buffer.size(), 0);
    const std::string body = R"({"agent":"1.0"})";
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)), lengthPrefix(body.size()) + body);
}

TEST(FramesTest, RoundTripsFramesOneAtATime)
{
    SocketPair pair;
    sendFrame(pair.sender.get(), {{"method", "ping"}});
    sendFrame(pair.sender.get(), {{"method", "serve"}, {"client", "Zed \xe2\x80\x94 Preview"}});
    const Frame first = receiveFrame(pair.receiver.get());
    EXPECT_EQ(first.message, (nlohmann::json{{"method", "ping"}}));
    EXPECT_TRUE(first.descriptors.empty());
    EXPECT_EQ(first.credentials, std::nullopt);
    EXPECT_EQ(receiveFrame(pair.receiver.get()).message["client"], "Zed \xe2\x80\x94 Preview");
}

TEST(FramesTest, LargestFrameCrossesInPieces)
{
    SocketPair pair;
    // Object overhead {"x":"..."} is 8 bytes.
    const nlohmann::json message = {{"x", std::string(maxFrameLength - 8, 'a')}};
    // Sent from another thread, since a frame of the maximum length may not fit in the socket
    // buffer, and sendFrame would wait for receiveFrame to drain it.
    std::thread sender([&] { sendFrame(pair.sender.get(), message); });
    const Frame frame = receiveFrame(pair.receiver.get());
    sender.join();
    EXPECT_EQ(frame.message, message);

    // One character more makes the body maxFrameLength - 7 + 8 = maxFrameLength + 1 bytes, one
    // over the limit.
    const nlohmann::json tooLong = {{"x", std::string(maxFrameLength - 7, 'a')}};
    try {
        sendFrame(pair.sender.get(), tooLong);
        FAIL() << "a frame over the limit was sent";
    } catch (const FrameError &error) {
        EXPECT_EQ(error.kind(), FrameError::Kind::malformed);
    }
    // A top-level array is refused too, since a frame carries only an object.
    EXPECT_THROW(sendFrame(pair.sender.get(), nlohmann::json::array()), FrameError);
    // Nothing of the refused frames went out.
    EXPECT_EQ(receiveFailure(pair.receiver.get(), ContinuousClock::now() + 50ms), FrameError::Kind::timedOut);
}

TEST(FramesTest, PassesDescriptorsThatWorkAndCloseOnExec)
{
    SocketPair pair;
    Pipe input;
    Pipe output;
    sendFrame(pair.sender.get(), {{"method", "serve"}, {"client", "c"}},
              {input.readEnd.get(), output.writeEnd.get()});
    Frame frame = receiveFrame(pair.receiver.get());
    ASSERT_EQ(frame.descriptors.size(), 2u);
    // Received descriptors must carry close-on-exec, so that a later exec does not hand them on.
    for (const FileDescriptor &descriptor : frame.descriptors)
        EXPECT_TRUE(fcntl(descriptor.get(), F_GETFD) & FD_CLOEXEC);

    // The received output descriptor reaches the original pipe.
    ASSERT_EQ(write(frame.descriptors[1].get(), "hi", 2), 2);
    char buffer[2];
    ASSERT_EQ(read(output.readEnd.get(), buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "hi");

    // Dropping the frame closes what it received.
    output.writeEnd.reset();
    // With the test's own write end closed, the received copy is the last one, so clearing the
    // frame must close it for the read end to see end of file.
    frame.descriptors.clear();
    EXPECT_TRUE(writeEndIsClosedEverywhere(output.readEnd.get()));
}

TEST(FramesTest, MalformedFramesAreRefusedAndTheirDescriptorsClosed)
{
    struct Case {
        const char *name;
        std::string bytes;
        bool closeAfter;
        FrameError::Kind kind;
    };
    // 1000 levels of nested arrays, wrapped below in an object whose "a" prefix and closing brace
    // add the 6 counted bytes.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    const std::vector<Case> cases = {
        {"length zero", lengthPrefix(0), false, FrameError::Kind::malformed},
        {"length over the limit", lengthPrefix(maxFrameLength + 1) + "{}", false, FrameError::Kind::malformed},
        {"length far over the limit", lengthPrefix(0xffffffffu), false, FrameError::Kind::malformed},
        {"cut in the length", std::string("\0\0", 2), true, FrameError::Kind::malformed},
        {"cut in the body", lengthPrefix(20) + R"({"method":)", true, FrameError::Kind::malformed},
        {"not JSON", lengthPrefix(4) + "ping", false, FrameError::Kind::malformed},
        {"an array", lengthPrefix(2) + "[]", false, FrameError::Kind::malformed},
        {"a text", lengthPrefix(6) + "\"ping\"", false, FrameError::Kind::malformed},
        {"invalid UTF-8", lengthPrefix(10) + "{\"a\":\"\xff\xfe\"}", false, FrameError::Kind::malformed},
        {"nested too deep", lengthPrefix(deep.size() + 6) + "{\"a\":" + deep + "}", false,
         FrameError::Kind::malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        Pipe pipe;
        sendRawWithDescriptors(pair.sender.get(), c.bytes, {pipe.writeEnd.get()});
        // Only the cases cut short close the sender, so the receiver meets end of stream in the
        // middle of a frame and reports it as malformed instead of waiting out the deadline.
        if (c.closeAfter)
            pair.sender.reset();
        EXPECT_EQ(receiveFailure(pair.receiver.get(), ContinuousClock::now() + 5s), c.kind);
        pipe.writeEnd.reset();
        // Fails if the descriptor sent along with the refused frame was left open in the receiver.
        EXPECT_TRUE(writeEndIsClosedEverywhere(pipe.readEnd.get()));
    }
}

TEST(FramesTest, TooManyDescriptorsAreRefusedAndClosed)
{
    SocketPair pair;
    Pipe pipe;
    // The same descriptor is repeated; the kernel installs a separate copy of each on receipt, and
    // every copy must be closed for the check below to pass.
    const std::vector<int> many(maxFrameDescriptors + 1, pipe.writeEnd.get());
    // Refused before any byte goes out, so the raw frame sent next is the first thing on the
    // socket.
    EXPECT_THROW(sendFrame(pair.sender.get(), {{"a", 1}}, many), FrameError);

    const std::string body = R"({"a":1})";
    sendRawWithDescriptors(pair.sender.get(), lengthPrefix(body.size()) + body, many);
    EXPECT_EQ(receiveFailure(pair.receiver.get()), FrameError::Kind::malformed);
    pipe.writeEnd.reset();
    EXPECT_TRUE(writeEndIsClosedEverywhere(pipe.readEnd.get()));
}

TEST(FramesTest, EndOfStreamAndDeadlines)
{
    {
        SocketPair pair;
        // End of stream before any byte is reported as closed; a stream that ends after part of a
        // frame is malformed instead.
        pair.sender.reset();
        EXPECT_EQ(receiveFailure(pair.receiver.get()), FrameError::Kind::closed);
    }
    {
        SocketPair pair;
        EXPECT_EQ(receiveFailure(pair.receiver.get(), ContinuousClock::now() + 50ms), FrameError::Kind::timedOut);
        // A frame that stops halfway times out as well.
        writeRaw(pair.sender.get(), lengthPrefix(10) + "{");
        EXPECT_EQ(receiveFailure(pair.receiver.get(), ContinuousClock::now() + 50ms), FrameError::Kind::timedOut);
    }
    {
        // A peer that reads nothing cannot hold a sender past its deadline.
        SocketPair pair;
        const nlohmann::json message = {{"x", std::string(maxFrameLength - 8, 'a')}};
        try {
            // Nobody reads, so the socket buffer fills and sendFrame must give up at the deadline
            // with timedOut.
            sendFrame(pair.sender.get(), message, {}, ContinuousClock::now() + 50ms);
            FAIL() << "the frame went out without a reader";
        } catch (const FrameError &error) {
            EXPECT_EQ(error.kind(), FrameError::Kind::timedOut);
        }
    }
}

TEST(FramesTest, SendingToAClosedPeerFailsWithoutSignal)
{
    // SIGPIPE keeps its default action here: only MSG_NOSIGNAL saves the process.
    SocketPair pair;
    // With the peer gone, the send fails with EPIPE, which is reported as failed.
    pair.receiver.reset();
    try {
        sendFrame(pair.sender.get(), {{"reply", nullptr}});
        FAIL() << "sent to nobody";
    } catch (const FrameError &error) {
        EXPECT_EQ(error.kind(), FrameError::Kind::failed);
    }
}

TEST(FramesTest, CredentialsComeWithTheFrameWhenAskedFor)
{
    SocketPair pair;
    // Set on the receiving end before the frame is sent, so the frame's bytes arrive with the
    // sender's credentials.
    ASSERT_TRUE(passCredentials(pair.receiver.get()));
    sendFrame(pair.sender.get(), {{"agent", "1.0"}});
    const Frame frame = receiveFrame(pair.receiver.get());
    ASSERT_TRUE(frame.credentials);
    // The credentials are compared as process id, effective user id and effective group id.
    EXPECT_EQ(*frame.credentials, (PeerCredentials{getpid(), geteuid(), getegid()}));
}

TEST(FramesTest, AFrameFromTwoSendersIsRefused)
{
    SocketPair pair;
    ASSERT_TRUE(passCredentials(pair.receiver.get()));
    // The length comes from this process, the body from a child that shares
    // the socket.
    writeRaw(pair.sender.get(), lengthPrefix(2));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        send(pair.sender.get(), "{}", 2, MSG_NOSIGNAL);
        // _exit skips the exit handlers and test teardown that the forked copy would otherwise
        // run.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child puts both parts of the frame on the socket before the read, so the
    // refusal comes from the mismatched senders and not from a timeout.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(receiveFailure(pair.receiver.get()), FrameError::Kind::malformed);
}

} // namespace
} // namespace quillbrook::platform
