#pragma once

#include "protocol/MessageBudget.h"

#include <cstddef>

namespace quillbrook::protocol {

// The part of the message budget that the answer being made on this thread holds, from the
// moment its size is known until it has been sent. McpServer opens a turn around each message it
// handles; the code that learns how large an answer will be (the tool layer, before it builds a
// large reply) calls hold(), which waits while other large answers use the budget up.
class ReplyTurn {
public:
    // Makes `share` (the session's share for its answers) the one this thread's answers hold.
    explicit ReplyTurn(MessageBudget::Share &share);
    // Gives back what the answer held.
    ~ReplyTurn();
    ReplyTurn(const ReplyTurn &) = delete;
    ReplyTurn &operator=(const ReplyTurn &) = delete;

    // Makes the answer being made on this thread hold at least `bytes`, waiting for its turn.
    // Does nothing on a thread that handles no message (a tool called directly). Throws
    // ProtocolError (server busy) when the turn does not come in time.
    // What the thread freed before it waits goes back to the system first (releaseFreedMemory).
    static void hold(std::size_t bytes);
    // The same without waiting: false, holding what it held, when the turn is not free now (other
    // answers wait or hold it), so that the caller may let go of what it made before it waits.
    static bool tryHold(std::size_t bytes);
    // The transport sends this thread's answer slowly: it leaves its turn to the next answer,
    // holding its bytes aside while it is sent (MessageBudget::Share::stepAside).
    static void stepAside();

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
    std::size_t m_held = 0;
    std::size_t m_resultRoom;
};

} // namespace quillbrook::protocol
