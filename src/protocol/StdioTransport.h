#pragma once

#include "protocol/MessageBudget.h"
#include "protocol/Transport.h"
#include "platform/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::protocol {

// One JSON-RPC message per line on a pair of file descriptors: the input is
// read, the output written. Used on the standard streams of quillbrook-mcp and
// on the two descriptors a client hands to the agent.
//
// Reading: lines end with "\n" (a "\r" before it is dropped); blank lines are
// skipped; a last line without "\n" still counts when the input ends. A line
// longer than maxLineLength is dropped unread and answered with an
// invalid-request error, and reading goes on with the next line.
// The bytes held (the line being read, and the last line handed out until the
// next receive(), as the server handles one message at a time) are taken from a
// MessageBudget shared with the process's other transports
// (MessageBudget::Share::coverLine), as they are read: beyond the transport's
// allowance a read takes what the input has, never more ahead (within it, a
// whole chunk costs no one anything), and a transport between lines holds
// nothing. A line that finds the budget used up is dropped the same way and
// answered with a server-busy error. A line that holds bytes of the shared
// budget must keep arriving: after stallTimeout without a byte, or when it is
// not whole lineTimeout (twice stallTimeout) after its first byte, it is
// dropped and answered at once, so that a client that stops or drips in the
// middle of a large line cannot keep the budget. The answer to a dropped line
// carries the request's id when the line's start (its first 64 KiB) holds it,
// else null.
// Writing: each message plus "\n" is written completely, across partial writes,
// EINTR and non-blocking descriptors; how the output is written is learned once,
// when the transport connects (OutputMode; a pipe in blocking mode is opened
// anew as a non-blocking descriptor of our own, closed at disconnect()). A
// vanished reader never raises SIGPIPE, whatever the process did with that
// signal when the transport connected: it becomes a TransportError.
// A client that does not read holds nobody else: a message the client does not
// take at once leaves its turn in the message budget to the next answer as
// soon as one waits, else once it has been sent for stepAsideAfter
// (ReplyTurn::stepAside; while the room for such answers is full it asks
// again), and one the client takes nothing of for sendStall, or, once sendStall
// has passed, takes more slowly than minimumReadRate, ends the session with a
// ClientTooSlowError that says so (a message partly written cannot be taken
// back from the line). Neither changes what the client reads, nor the
// descriptors' modes, which the client's side shares.
//
// The descriptors are borrowed unless Ownership::adopt says otherwise; then
// they are closed when the transport is destroyed.
class StdioTransport : public Transport {
public:
    enum class Ownership { borrow, adopt };
    // How answers are written: sent to a socket without waiting; written whole as far as the
    // descriptor takes them (a non-blocking one, a regular file); or, on a descriptor that
    // blocks, in pieces it takes whole once it has room.
    enum class OutputMode { socket, whole, piecewise };

    // Far above any real request, yet bounds what one line can make us hold.
    static constexpr std::size_t maxLineLength = 16 * 1024 * 1024;
    // How long a line holding bytes of the shared budget may go without a byte arriving; it must
    // be whole within twice that from its first byte.
    static constexpr std::chrono::milliseconds defaultStallTimeout = std::chrono::seconds(30);
    // How long sending one message may take before it leaves its turn to the next answer.
    static constexpr std::chrono::milliseconds defaultStepAsideAfter = std::chrono::seconds(2);
    // How long a client may take nothing of a message, and after how long it must have taken
    // minimumReadRate bytes a second of it.
    static constexpr std::chrono::milliseconds defaultSendStall = std::chrono::seconds(30);
    static constexpr std::size_t minimumReadRate = 64 * 1024;

    StdioTransport(int input, int output, Ownership ownership = Ownership::borrow,
                   MessageBudget &budget = MessageBudget::process());
    ~StdioTransport() override;
    StdioTransport(const StdioTransport &) = delete;
    StdioTransport &operator=(const StdioTransport &) = delete;

    void connect() override;
    void disconnect() override;
    void send(std::string_view message) override;
    std::optional<std::string> receive() override;

    // For tests: a shorter time a held line may stall (and so a shorter time to arrive whole).
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    // For tests: shorter times for sending a message (defaultStepAsideAfter, defaultSendStall).
    void setSendTimeouts(std::chrono::milliseconds stepAsideAfter, std::chrono::milliseconds stall)
    {
        m_stepAsideAfter = stepAsideAfter;
        m_sendStall = stall;
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class State { idle, connected, disconnected };
    // Why the line being read is dropped, if it is; a stalled or slow one has been answered already.
    enum class Dropping { none, tooLong, overBudget, stalled, tooSlow };

    std::optional<std::string> nextBufferedLine();
    std::string takeLine(std::size_t begin, std::size_t end);
    bool readMore();
    std::size_t readable() const;
    std::chrono::milliseconds lineTimeout() const { return 2 * m_stallTimeout; }
    // Stalled and slow lines are answered when they are dropped, not again at their end.
    static bool answeredWhenDropped(Dropping reason)
    {
        return reason == Dropping::stalled || reason == Dropping::tooSlow;
    }
    void dropBuffer(Dropping reason);
    void rememberStart(std::string_view bytes);
    void answerDroppedLine(Dropping reason);
    void finishDroppedLine(Dropping reason);

    const int m_input;
    const int m_output;
    const Ownership m_ownership;
    OutputMode m_outputMode = OutputMode::piecewise;
    platform::FileDescriptor m_ownOutput; // the output pipe opened anew in non-blocking mode
    bool m_pipeSignals = true; // SIGPIPE was not ignored when the transport connected
    int m_wake = -1;
    std::atomic<State> m_state{State::idle};

    std::mutex m_sendMutex;
    std::mutex m_receiveMutex;
    std::string m_buffer;        // bytes read, not yet handed out, from m_start on
    std::size_t m_start = 0;     // where the current line begins in m_buffer
    std::size_t m_scanned = 0;   // bytes of the current line known to hold no "\n"
    Dropping m_dropping = Dropping::none; // inside a dropped line: drop until its "\n"
    std::string m_droppedStart;           // the first bytes of the line being dropped, for its id
    std::chrono::milliseconds m_stallTimeout = defaultStallTimeout;
    Clock::time_point m_lineStarted;      // when the first byte of the line being read came
    MessageBudget::Share m_held;          // covers m_buffer and the line handed out last
    std::chrono::milliseconds m_stepAsideAfter = defaultStepAsideAfter;
    std::chrono::milliseconds m_sendStall = defaultSendStall;
    bool m_endOfInput = false;
};

} // namespace quillbrook::protocol
