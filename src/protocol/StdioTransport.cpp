#include "protocol/StdioTransport.h"

#include "protocol/JsonRpc.h"
#include "protocol/ReplyTurn.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::protocol {

namespace {

constexpr std::size_t readChunk = 64 * 1024;
// A buffer kept between lines: what an idle session costs.
constexpr std::size_t idleBuffer = 4 * 1024;
// The first read of a line, into the stack.
constexpr std::size_t firstRead = 4 * 1024;
// What of a dropped line is kept to find its id in.
constexpr std::size_t droppedStartLength = 64 * 1024;

std::string systemError(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

std::string timeText(std::chrono::milliseconds time)
{
    const auto count = time.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Blocks SIGPIPE in this thread while writing to a pipe and swallows the one a
// broken pipe raises, so the write fails with EPIPE instead of killing the
// process. (Sockets get MSG_NOSIGNAL instead.)
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock()
    {
        if (m_brokePipe && !m_wasPending) {
            const timespec now{};
            while (sigtimedwait(&m_pipe, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

    void brokePipe() { m_brokePipe = true; }

private:
    sigset_t m_pipe{};
    sigset_t m_previous{};
    bool m_wasPending = false;
    bool m_brokePipe = false;
};

using Clock = std::chrono::steady_clock;

// How soon an answer whose room aside was full asks again.
constexpr std::chrono::milliseconds stepAsideRetry{100};

std::string megabytes(std::size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Writes one message, watching that the client takes it. The descriptor's mode is shared with the
// client's side and stays as it is. A socket is sent to without waiting, and so is a descriptor of
// our own in non-blocking mode (StdioTransport::connect opens a pipe anew for that): each write
// takes as much as the channel has room for, and the writer waits for room when it took nothing.
// A descriptor that can only be written in blocking mode gets pieces it takes whole once poll says
// it has room (a pipe with a free page takes PIPE_BUF bytes at once). So the writer never blocks
// beyond its limits:
// - sending for longer than `stepAsideAfter`, the answer leaves its turn in the message budget
//   (again and again while the room for such answers is full);
// - no byte taken for `stall`, or, once `stall` has passed since the start, fewer than
//   minimumReadRate bytes a second on average: a ClientTooSlowError, which ends the session (the
//   answer, partly written, cannot be taken back from the line).
class MessageWriter {
public:
    using Mode = StdioTransport::OutputMode;

    MessageWriter(int fd, Mode mode, bool pipeSignals, std::size_t total, std::chrono::milliseconds stepAsideAfter,
                  std::chrono::milliseconds stall)
        : m_fd(fd), m_mode(mode), m_total(total), m_stall(stall), m_nextStepAside(m_start + stepAsideAfter)
    {
        if (mode != Mode::socket && pipeSignals)
            m_block.emplace();
    }

    void write(std::string_view data)
    {
        while (!data.empty()) {
            if (m_mode == Mode::piecewise)
                waitUntilWritable();
            const std::size_t size = m_mode == Mode::piecewise ? std::min<std::size_t>(data.size(), PIPE_BUF)
                                                               : data.size();
            const ssize_t written = m_mode == Mode::socket
                ? ::send(m_fd, data.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT)
                : ::write(m_fd, data.data(), size);
            if (written > 0) {
                data.remove_prefix(static_cast<std::size_t>(written));
                m_written += static_cast<std::size_t>(written);
                m_lastProgress = Clock::now();
                continue;
            }
            if (written == 0)
                throw TransportError("Writing the output failed: nothing was written");
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (m_mode != Mode::piecewise)
                    waitUntilWritable();
                continue;
            }
            if (error == EPIPE && m_block)
                m_block->brokePipe();
            throw TransportError(systemError("Writing the output failed", error));
        }
    }

private:
    void waitUntilWritable()
    {
        for (;;) {
            const auto now = Clock::now();
            // A reply the client does not take at once steps aside as soon as another answer
            // waits for the turn, else once it has been sent for stepAsideAfter.
            if (!m_steppedAside && (now >= m_nextStepAside || ReplyTurn::othersWaiting())) {
                m_steppedAside = ReplyTurn::stepAside();
                m_nextStepAside = now + stepAsideRetry;
            }
            if (now - m_lastProgress >= m_stall)
                throw ClientTooSlowError("the client took nothing of a reply for " + timeText(m_stall) + " ("
                                         + megabytes(m_written) + " of " + megabytes(m_total) + " written)");
            const auto rateFloor = m_start
                + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                    static_cast<double>(m_written) / static_cast<double>(StdioTransport::minimumReadRate)));
            const auto slowFrom = std::max(m_start + m_stall, rateFloor);
            if (now >= slowFrom) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_start).count();
                throw ClientTooSlowError("the client took a reply more slowly than "
                                         + std::to_string(StdioTransport::minimumReadRate / 1024) + " KiB/s ("
                                         + megabytes(m_written) + " of " + megabytes(m_total) + " in "
                                         + std::to_string(seconds) + " s)");
            }
            auto until = std::min(m_lastProgress + m_stall, slowFrom);
            // Until it stepped aside it looks every stepAsideRetry whether others wait.
            if (!m_steppedAside)
                until = std::min({until, m_nextStepAside, now + stepAsideRetry});
            const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            pollfd entry{m_fd, POLLOUT, 0};
            const int ready = poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(timeout, 1)));
            if (ready > 0)
                return;
            if (ready < 0 && errno != EINTR)
                throw TransportError(systemError("Waiting for the output failed", errno));
        }
    }

    const int m_fd;
    const Mode m_mode;
    const std::size_t m_total;
    const std::chrono::milliseconds m_stall;
    std::optional<SigpipeBlock> m_block;
    const Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastProgress = m_start;
    Clock::time_point m_nextStepAside;
    std::size_t m_written = 0;
    bool m_steppedAside = false;
};

// How answers are written to `output`, learned once: its mode is the client's to set, and asking
// again for every answer would cost a system call each. A blocking pipe is opened anew, through
// its entry in /proc, as a non-blocking descriptor of our own to the same pipe (`own`), so that
// each write takes as much as the pipe has room for without ever blocking; where that cannot be
// done it is written piecewise.
StdioTransport::OutputMode outputModeFor(int output, platform::FileDescriptor &own)
{
    using Mode = StdioTransport::OutputMode;
    struct stat status {};
    if (fstat(output, &status) != 0)
        return Mode::piecewise;
    if (S_ISSOCK(status.st_mode))
        return Mode::socket;
    const int flags = fcntl(output, F_GETFL);
    if (S_ISREG(status.st_mode) || (flags >= 0 && (flags & O_NONBLOCK) != 0))
        return Mode::whole;
    if (!S_ISFIFO(status.st_mode) || flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return Mode::piecewise;
    const std::string path = "/proc/self/fd/" + std::to_string(output);
    platform::FileDescriptor reopened(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat same {};
    if (!reopened || fstat(reopened.get(), &same) != 0 || same.st_dev != status.st_dev
        || same.st_ino != status.st_ino)
        return Mode::piecewise;
    own = std::move(reopened);
    return Mode::whole;
}

} // namespace

StdioTransport::StdioTransport(int input, int output, Ownership ownership, MessageBudget &budget)
    : m_input(input), m_output(output), m_ownership(ownership), m_held(budget)
{
}

StdioTransport::~StdioTransport()
{
    if (m_wake >= 0)
        ::close(m_wake);
    if (m_ownership == Ownership::adopt) {
        if (m_input >= 0)
            ::close(m_input);
        if (m_output >= 0 && m_output != m_input)
            ::close(m_output);
    }
}

void StdioTransport::connect()
{
    const State state = m_state.load();
    if (state == State::connected)
        return;
    if (state == State::disconnected)
        throw TransportError("The transport was disconnected.");
    if (m_input < 0 || fcntl(m_input, F_GETFL) < 0)
        throw TransportError(systemError("The input cannot be read", m_input < 0 ? EBADF : errno));
    if (m_output < 0 || fcntl(m_output, F_GETFL) < 0)
        throw TransportError(systemError("The output cannot be written", m_output < 0 ? EBADF : errno));
    m_outputMode = outputModeFor(m_output, m_ownOutput);
    // Both programs ignore SIGPIPE from their start; then a write to a vanished reader fails with
    // EPIPE by itself, and blocking the signal around every message would cost three system calls.
    struct sigaction pipeAction {};
    m_pipeSignals = sigaction(SIGPIPE, nullptr, &pipeAction) != 0 || pipeAction.sa_handler != SIG_IGN;
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throw TransportError(systemError("The transport cannot be set up", errno));
    m_state = State::connected;
}

void StdioTransport::disconnect()
{
    State expected = State::connected;
    if (!m_state.compare_exchange_strong(expected, State::disconnected)) {
        m_state = State::disconnected;
        return;
    }
    const std::uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The pipe opened anew is closed with the session, so that the client sees its stream end once
    // the descriptor it gave is closed; a message being sent on another thread closes it after.
    const std::unique_lock lock(m_sendMutex, std::try_to_lock);
    if (lock)
        m_ownOutput.reset();
}

void StdioTransport::send(std::string_view message)
{
    if (message.find('\n') != std::string_view::npos)
        throw TransportError("A message cannot contain a line break.");
    const std::lock_guard lock(m_sendMutex);
    if (m_state.load() != State::connected)
        throw TransportError("The transport is not connected.");
    // disconnect() during this message left the pipe opened anew to it: closed once it is written.
    struct CloseIfDisconnected {
        StdioTransport &transport;
        ~CloseIfDisconnected()
        {
            if (transport.m_state.load() != State::connected)
                transport.m_ownOutput.reset();
        }
    } closeAfter{*this};
    MessageWriter writer(m_ownOutput ? m_ownOutput.get() : m_output, m_outputMode, m_pipeSignals,
                         message.size() + 1, m_stepAsideAfter, m_sendStall);
    if (message.size() >= readChunk) {
        // A large message is not copied just to add its line break.
        writer.write(message);
        writer.write("\n");
        return;
    }
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    writer.write(line);
}

std::optional<std::string> StdioTransport::receive()
{
    const std::lock_guard lock(m_receiveMutex);
    // The line handed out last has been handled by now.
    m_held.coverLine(m_buffer.size());
    // A line read in part with the one before is timed from now: handling that one is not its time.
    m_lineStarted = Clock::now();
    for (;;) {
        const State state = m_state.load();
        if (state == State::disconnected)
            return std::nullopt;
        if (state != State::connected)
            throw TransportError("The transport is not connected.");
        if (auto line = nextBufferedLine())
            return line;
        if (m_endOfInput) {
            if (m_dropping != Dropping::none)
                finishDroppedLine(m_dropping);
            std::string rest = takeLine(m_start, m_buffer.size());
            // Nothing more comes: the buffer goes before the session's end gives memory back.
            std::string().swap(m_buffer);
            m_start = m_scanned = 0;
            if (isBlank(rest))
                return std::nullopt;
            return rest;
        }
        if (!readMore())
            return std::nullopt;
    }
}

// The next complete line in the buffer, answering and dropping oversized ones
// on the way; nothing when the buffer holds no complete line.
std::optional<std::string> StdioTransport::nextBufferedLine()
{
    for (;;) {
        const std::size_t end = m_buffer.find('\n', m_scanned);
        if (end == std::string::npos) {
            m_scanned = m_buffer.size();
            if (m_dropping != Dropping::none)
                dropBuffer(m_dropping);
            else if (m_scanned - m_start > maxLineLength)
                dropBuffer(Dropping::tooLong);
            return std::nullopt;
        }
        const std::size_t begin = m_start;
        if (m_dropping != Dropping::none || end - begin > maxLineLength) {
            rememberStart(std::string_view(m_buffer).substr(begin, end - begin));
            m_start = m_scanned = end + 1;
            m_lineStarted = Clock::now();
            finishDroppedLine(m_dropping != Dropping::none ? m_dropping : Dropping::tooLong);
            continue;
        }
        if (isBlank(std::string_view(m_buffer).substr(begin, end - begin))) {
            m_start = m_scanned = end + 1;
            m_lineStarted = Clock::now();
            continue;
        }
        return takeLine(begin, end);
    }
}

// The line from `begin` to `end` (its "\n" or the end of the buffer) without a
// trailing "\r"; the buffer then starts after it. A line that starts the buffer
// (every line longer than one read does) is moved out rather than copied.
std::string StdioTransport::takeLine(std::size_t begin, std::size_t end)
{
    std::size_t length = end - begin;
    if (length > 0 && m_buffer[begin + length - 1] == '\r')
        --length;
    std::string line;
    if (begin == 0) {
        std::string rest = end < m_buffer.size() ? m_buffer.substr(end + 1) : std::string();
        m_buffer.resize(length);
        line = std::move(m_buffer);
        m_buffer = std::move(rest);
        m_start = m_scanned = 0;
    } else {
        line = m_buffer.substr(begin, length);
        m_start = m_scanned = std::min(end + 1, m_buffer.size());
    }
    return line;
}

// Reads what the input has; false when disconnect() interrupted the wait.
bool StdioTransport::readMore()
{
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    if (m_buffer.empty() && m_buffer.capacity() > idleBuffer)
        std::string().swap(m_buffer);
    for (;;) {
        // A line that holds bytes of the shared budget must keep arriving, and be whole in time.
        const bool bounded = m_dropping == Dropping::none && !m_buffer.empty()
            && (m_held.taken() > 0 || m_held.reserved() > 0);
        int timeout = -1;
        if (bounded) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(m_lineStarted + lineTimeout() - Clock::now());
            if (left.count() <= 0) {
                dropBuffer(Dropping::tooSlow);
                answerDroppedLine(Dropping::tooSlow);
                continue;
            }
            timeout = static_cast<int>(std::min(left, m_stallTimeout).count());
        }
        pollfd entries[2] = {{m_input, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = poll(entries, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw TransportError(systemError("Reading the input failed", errno));
        }
        if (ready == 0) {
            const Dropping reason =
                Clock::now() >= m_lineStarted + lineTimeout() ? Dropping::tooSlow : Dropping::stalled;
            dropBuffer(reason);
            answerDroppedLine(reason);
            continue;
        }
        if (entries[1].revents != 0 || m_state.load() != State::connected)
            return false;
        // Within the allowance a read may take a whole chunk at no one's cost; beyond it a read
        // takes what arrived, which only then is asked for. A line starts with a read into a
        // small buffer on the stack: most requests are whole in it, and a string grown to a chunk
        // would first be filled with zeros.
        const bool lineStarts = m_buffer.empty();
        const bool freely = m_buffer.size() + readChunk <= m_held.allowance();
        const std::size_t wanted = !freely ? readable() : lineStarts ? firstRead : readChunk;
        const Dropping before = m_dropping;
        // A line dropped already keeps its reason: it is answered once.
        if (!m_held.coverLine(m_buffer.size() + wanted))
            dropBuffer(m_dropping != Dropping::none ? m_dropping : Dropping::overBudget);
        ssize_t count = 0;
        int error = 0;
        if (lineStarts && freely) {
            char first[firstRead];
            count = ::read(m_input, first, sizeof first);
            error = errno;
            if (count > 0)
                m_buffer.append(first, static_cast<std::size_t>(count));
        } else {
            const std::size_t used = m_buffer.size();
            m_buffer.resize(used + wanted);
            count = ::read(m_input, m_buffer.data() + used, wanted);
            error = errno;
            m_buffer.resize(used + (count > 0 ? static_cast<std::size_t>(count) : 0));
        }
        if (count > 0) {
            if (lineStarts)
                m_lineStarted = Clock::now();
            return true;
        }
        if (count == 0) {
            // The end of the input brings no byte: a line refused only for the read that found it
            // was never sent, and is not answered.
            if (before == Dropping::none && lineStarts && m_dropping == Dropping::overBudget) {
                m_dropping = Dropping::none;
                std::string().swap(m_droppedStart);
            }
            m_endOfInput = true;
            return true;
        }
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
            continue;
        throw TransportError(systemError("Reading the input failed", error));
    }
}

// What the next read takes: what the input holds now, up to a chunk; the read then takes no more
// of the budget than it brings. An input that cannot tell gets a whole chunk.
std::size_t StdioTransport::readable() const
{
    int available = 0;
    if (ioctl(m_input, FIONREAD, &available) != 0)
        return readChunk;
    return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(available, 1)), 1, readChunk);
}

// Drops the line being read (all the buffer holds, as it has no complete line)
// and what it took from the budget; its rest is dropped as it arrives.
void StdioTransport::dropBuffer(Dropping reason)
{
    rememberStart(std::string_view(m_buffer).substr(m_start));
    m_dropping = reason;
    if (m_buffer.capacity() > readChunk)
        std::string().swap(m_buffer);
    else
        m_buffer.clear();
    m_start = m_scanned = 0;
    m_held.coverLine(0);
}

// The end of a dropped line: answered unless it was when it was dropped; the next line is read again.
void StdioTransport::finishDroppedLine(Dropping reason)
{
    if (answeredWhenDropped(reason))
        std::string().swap(m_droppedStart);
    else
        answerDroppedLine(reason);
    m_dropping = Dropping::none;
}

// Keeps the first bytes of the line being dropped, until it has been answered.
void StdioTransport::rememberStart(std::string_view bytes)
{
    if (answeredWhenDropped(m_dropping) || m_droppedStart.size() >= droppedStartLength)
        return;
    m_droppedStart.append(bytes.substr(0, droppedStartLength - m_droppedStart.size()));
}

// Answers the line being dropped with the id its start holds. A stalled or slow line is answered
// when it is dropped (the end of its rest, if it comes, is not answered again).
void StdioTransport::answerDroppedLine(Dropping reason)
{
    const nlohmann::json id = jsonrpc::idAtStart(m_droppedStart);
    std::string().swap(m_droppedStart);
    switch (reason) {
    case Dropping::none:
        return;
    case Dropping::stalled:
        send(jsonrpc::encode(jsonrpc::errorResponse(
            id, ErrorCode::invalidRequest, "Invalid Request: the message stopped arriving for "
                + timeText(m_stallTimeout) + " and was dropped; send it again whole")));
        return;
    case Dropping::tooSlow:
        send(jsonrpc::encode(jsonrpc::errorResponse(
            id, ErrorCode::invalidRequest, "Invalid Request: the message did not arrive whole within "
                + timeText(lineTimeout()) + " and was dropped; send it again whole")));
        return;
    case Dropping::overBudget:
        send(jsonrpc::encode(jsonrpc::errorResponse(
            id, ErrorCode::serverBusy,
            MessageBudget::refusal)));
        return;
    case Dropping::tooLong:
        send(jsonrpc::encode(jsonrpc::errorResponse(
            id, ErrorCode::invalidRequest,
            "Invalid Request: the message is longer than " + std::to_string(maxLineLength) + " bytes")));
        return;
    }
}

} // namespace quillbrook::protocol
