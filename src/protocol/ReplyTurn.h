#pragma once

#include "protocol/MessageBudget.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>

namespace quillbrook::protocol {

// The part of the message budget that the answer being made on this thread holds, from the
// moment its size is known until it has been sent, and the time by which it must be written.
// McpServer opens a turn around each message it handles; the code that learns how large an
// answer will be (the tool layer, before it builds a large reply) calls hold(), which waits while
// other large answers use the budget up, but never past the answer's deadline.
class ReplyTurn {
public:
    using Clock = MessageBudget::Clock;

    // What a waiting answer leaves itself before its deadline to be made and written.
    static constexpr std::chrono::milliseconds writeMargin{1000};

    // Makes `share` (the session's share for its answers) the one this thread's answers hold;
    // the answer is due by `deadline`.
    explicit ReplyTurn(MessageBudget::Share &share, Clock::time_point deadline = Clock::time_point::max());
    // Gives back what the answer held.
    ~ReplyTurn();
    ReplyTurn(const ReplyTurn &) = delete;
    ReplyTurn &operator=(const ReplyTurn &) = delete;

    // When the answer being made on this thread is due; nothing on a thread that handles no
    // message (a tool called directly) or without a deadline.
    static std::optional<Clock::time_point> deadline();

    // Asked to stop once the client cancels the request being answered on this thread: its work
    // (the tool layer's reads, the wait for a turn) ends early and its answer is never written.
    // An empty token on a thread that handles no message.
    static std::stop_token stopToken();
    static void setStopToken(std::stop_token token);

    // Makes the answer being made on this thread hold at least `bytes`, waiting for its turn
    // until `leaving` before its deadline. Does nothing on a thread that handles no message.
    // Throws ProtocolError (server busy) when the turn does not come in time.
    // What the thread freed before it waits goes back to the system first (releaseFreedMemory).
    static void hold(std::size_t bytes, std::chrono::milliseconds leaving = writeMargin);
    // The same without waiting: false, holding what it held, when the turn is not free now (other
    // answers wait or hold it), so that the caller may let go of what it made before it waits.
    static bool tryHold(std::size_t bytes);
    // The transport sends this thread's answer slowly: it leaves its turn to the next answer,
    // holding its bytes aside while it is sent (MessageBudget::Share::stepAside). False while
    // that room is full: the answer keeps its turn and may ask again.
    static bool stepAside();
    // Other answers wait for their turn while this thread's answer holds its own.
    static bool othersWaiting();

    // Gives the memory the allocator keeps freed back to the system: threads' heaps keep what
    // they freed, so a burst of large answers would otherwise leave the process as large as its
    // peak, and answers waiting for their turn would keep what they let go of.
    static void releaseFreedMemory();

    // The answer is made and `bytes` long: while it is sent it holds no more than that.
    void sending(std::size_t bytes);

    // The bytes the result of the request being answered on this thread may take as compact JSON,
    // so that its response stays within jsonrpc::maxWrittenMessageBytes. McpServer sets it for each
    // request from the request's id and, in a batch, what the answers before it took; on a thread
    // that handles no message (a tool called directly) it is the room beside an id of
    // defaultIdBytes.
    static std::size_t resultRoom();
    static void setResultRoom(std::size_t bytes);
    static constexpr std::size_t defaultIdBytes = 64;

private:
    MessageBudget::Share &m_share;
    ReplyTurn *m_outer;
    const Clock::time_point m_deadline;
    std::size_t m_held = 0;
    std::size_t m_resultRoom;
    std::stop_token m_stop;
};

} // namespace quillbrook::protocol
