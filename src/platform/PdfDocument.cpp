/*
 * Reads a PDF through a separate reader program. open() opens and checks the file itself, starts
 * the reader with that descriptor and one end of a socket pair as its standard input and output,
 * and waits for its first reply with the locked flag and page count. pageText() sends a page index
 * as four big-endian bytes and receive() collects one reply: a tag byte, a four-byte big-endian
 * length and that many payload bytes. One deadline, set when open() begins, bounds every wait for
 * the document's life. Every failure goes through fail(), which kills and reaps the reader, keeps
 * the reason and throws it, so later calls repeat it.
 */
#include "platform/PdfDocument.h"

#include "platform/ChildProcess.h"
#include "platform/PdfTextProtocol.h"
#include "platform/ProcessTable.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace quillbrook::platform {

namespace protocol = pdftext;

namespace {

std::string secondsText(std::chrono::nanoseconds duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    // 1.5 gives "1.5 seconds", exactly 1 gives "1 second".
    return std::string(text) + (seconds == 1 ? " second" : " seconds");
}

// Big-endian: bytes 00 00 01 00 give 256. Callers check that four bytes follow `at`.
std::uint32_t numberAt(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

pid_t spawnReader(const std::string &program, const PdfReadLimits &limits, int socket, int file)
{
    ChildStart start;
    start.arguments = {program, std::to_string(limits.processorTime.count()), std::to_string(limits.addressSpace)};
    start.descriptors = {{STDIN_FILENO, socket}, {STDOUT_FILENO, socket}, {protocol::fileDescriptor, file}};
    // Nothing of this process's environment (the keyring's bus address, for one) is the reader's.
    start.environment = std::vector<std::string>{};
    try {
        return startChild(start);
    } catch (const ChildProcessError &error) {
        throw PdfReadError("the PDF reader " + program + " cannot be started: " + error.what());
    }
}

} // namespace

struct PdfDocument::Reply {
    char tag;
    std::string payload;
};

std::string PdfDocument::readerProgram()
{
    return programDirectory() + "/" + std::string(protocol::programName);
}

std::unique_ptr<PdfDocument> PdfDocument::open(const std::string &path, const PdfReadLimits &limits,
                                               const std::string &program)
{
    const auto deadline = ContinuousClock::now() + limits.wallClock;
    // Poppler opens paths blindly: a FIFO would block it and a directory reads as garbage. The
    // file is opened and checked here, and the reader gets that very file, so it cannot be
    // swapped in between.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file)
        return nullptr;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw PdfReadError(std::string("the PDF reader cannot be started: ") + std::strerror(errno));
    FileDescriptor ours(pair[0]);
    FileDescriptor theirs(pair[1]);
    // If this throws, `ours` and `theirs` close on unwinding, so no socket is left behind.
    const pid_t reader = spawnReader(program, limits, theirs.get(), file.get());
    // Our copy of the reader's end must close, or the socket would never report end of file when
    // the reader dies.
    theirs.reset();

    std::unique_ptr<PdfDocument> document(new PdfDocument(reader, std::move(ours), limits));
    document->m_deadline = deadline;
    const Reply opened = document->receive();
    if (opened.tag == protocol::notPdf)
        return nullptr;
    if (opened.tag != protocol::document || opened.payload.size() != 5)
        document->fail("the PDF reader answered out of turn");
    document->m_locked = opened.payload[0] != 0;
    // Payload byte 0 is the locked flag, bytes 1 to 4 the page count, clamped so it fits an int.
    document->m_pageCount = static_cast<int>(std::min<std::uint32_t>(numberAt(opened.payload, 1), INT32_MAX));
    return document;
}

PdfDocument::PdfDocument(pid_t reader, FileDescriptor socket, const PdfReadLimits &limits)
    : m_reader(reader), m_socket(std::move(socket)), m_limits(limits)
{
}

PdfDocument::~PdfDocument()
{
    stopReader();
}

std::optional<std::string> PdfDocument::pageText(int index) const
{
    // The reader is already stopped after a failure, so the same reason is thrown without sending
    // anything.
    if (m_failure)
        throw PdfReadError(*m_failure);
    if (index < 0 || index >= m_pageCount)
        return std::nullopt;
    const auto value = static_cast<std::uint32_t>(index);
    // Index 258 is sent as 00 00 01 02.
    const char request[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                             static_cast<char>(value >> 8), static_cast<char>(value)};
    ssize_t sent;
    // MSG_NOSIGNAL: a reader that has gone makes send fail rather than raise SIGPIPE here; a short
    // send counts as failure too.
    do
        sent = send(m_socket.get(), request, sizeof request, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != sizeof request)
        fail(whyTheReaderEnded());

    Reply reply = receive();
    // noText with a payload is not this answer and falls through to the out-of-turn failure.
    if (reply.tag == protocol::noText && reply.payload.empty())
        return std::nullopt;
    if (reply.tag != protocol::pageText)
        fail("the PDF reader answered out of turn");
    return std::move(reply.payload);
}

PdfDocument::Reply PdfDocument::receive() const
{
    std::string bytes;
    std::size_t wanted = 5;
    // poll() cannot be woken by a stop request: a stoppable wait goes in short slices.
    constexpr std::chrono::milliseconds stopSlice{10};
    // First the five-byte header, then the length it gives: tag, 00 00 00 03 makes `wanted` 8;
    // length 0 ends the loop with an empty payload.
    while (bytes.size() < wanted) {
        if (m_limits.stop.stop_requested())
            fail("reading was stopped");
        // Rounded up, so less than a millisecond left still waits instead of failing early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - ContinuousClock::now());
        if (left.count() <= 0)
            fail(timedOut());
        if (m_limits.stop.stop_possible())
            left = std::min(left, stopSlice);
        pollfd entry{m_socket.get(), POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT32_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            fail(std::string("waiting for the PDF reader failed: ") + std::strerror(errno));
        if (ready == 0)
            continue;
        char buffer[65536];
        // Never asks for more than this reply still lacks, so nothing of a later reply is
        // consumed.
        const ssize_t got = recv(m_socket.get(), buffer, std::min(sizeof buffer, wanted - bytes.size()), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            fail(whyTheReaderEnded());
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() == 5 && wanted == 5) {
            const std::uint32_t length = numberAt(bytes, 1);
            // Checked before reserving, so a bogus length cannot make this process allocate it.
            if (length > protocol::maxReplyLength)
                fail("a page's text is longer than " + std::to_string(protocol::maxReplyLength >> 20) + " MiB");
            wanted += length;
            bytes.reserve(wanted);
        }
    }
    return Reply{bytes[0], bytes.substr(5)};
}

void PdfDocument::fail(std::string reason) const
{
    stopReader();
    m_failure = reason;
    throw PdfReadError(std::move(reason));
}

std::string PdfDocument::whyTheReaderEnded() const
{
    // It closed its end: it is exiting, or about to be ended by the system.
    int status = 0;
    for (;;) {
        // 0 means still running; the reader is polled every 5 ms until the shared deadline.
        const pid_t ended = waitpid(m_reader, &status, WNOHANG);
        if (ended == m_reader)
            break;
        // Another error, such as no such child, means there is nothing left to reap, so the id is
        // dropped.
        if (ended < 0 && errno != EINTR) {
            m_reader = -1;
            return "the PDF reader ended unexpectedly";
        }
        if (ContinuousClock::now() >= m_deadline)
            return timedOut();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_reader = -1;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return "reading used more than " + secondsText(m_limits.processorTime) +
                   " of processor time and was stopped";
        const char *name = sigdescr_np(signal);
        return "the PDF reader crashed with signal " + std::to_string(signal) + " (" +
               (name ? name : "unknown signal") + ")";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::outOfMemoryStatus)
        return "reading needed more than " + std::to_string(m_limits.addressSpace >> 20) +
               " MiB of memory and was stopped";
    if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::unconfinedStatus)
        return "the PDF reader could not confine itself to the PDF file and was not used";
    return "the PDF reader ended unexpectedly with exit status " + std::to_string(WEXITSTATUS(status));
}

std::string PdfDocument::timedOut() const
{
    return "reading took longer than " + secondsText(m_limits.wallClock) + " and was stopped";
}

void PdfDocument::stopReader() const
{
    m_socket.reset();
    // After a reap m_reader is -1, so a second call, as from the destructor after fail(), only
    // resets the socket.
    if (m_reader <= 0)
        return;
    // Not reaped yet, so the id cannot belong to another process.
    kill(m_reader, SIGKILL);
    while (waitpid(m_reader, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_reader = -1;
}

} // namespace quillbrook::platform
