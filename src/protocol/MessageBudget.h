#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

namespace quillbrook::protocol {

// The bytes of messages that all sessions of a process may hold at once: the requests being read
// and handled, and the answers being made and sent. One large message costs its size several
// times over (the line, its parsed tree, the values taken from it; an answer's records, its text
// and the framed response); the agent runs a session per client, so without a shared bound a few
// clients asking for their largest messages together would add up to gigabytes.
//
// Each holder (a session's transport, a session's answers) holds up to `allowance` bytes without
// asking, so ordinary messages never wait for large ones, but only the first `seats` holders get
// that allowance: what many sessions hold freely is bounded too. Beyond it, a holder takes bytes
// from the shared `capacity`. A request that finds them used up is refused (Share::coverLine for
// a transport's lines); an answer waits for its turn (Share::coverInTurn).
//
// Beside the capacity lies a `reserve` that only short requests may take (Share::coverLine), so
// that long lines, however many, never keep a session from starting or from its ordinary requests.
//
// An answer whose client reads it slowly steps aside (Share::stepAside): its bytes move to a room
// of their own, `asideCapacity()`, so that the next answers go while it is sent; that room is
// bounded, and so is how long a slow answer is sent (StdioTransport ends it).
class MessageBudget {
public:
    using Clock = std::chrono::steady_clock;

    // Room for two requests of the largest length at once.
    static constexpr std::size_t processCapacity = 32 * 1024 * 1024;
    // A request of 64 KiB, the next read and what follows it in the input fit in it.
    static constexpr std::size_t processAllowance = 256 * 1024;
    // Holders with an allowance: a session has three (its transport, the requests it took in and
    // its answers), so 128 sessions hold at most 96 MiB outside the shared capacity.
    static constexpr std::size_t processSeats = 384;
    // The longest an answer waits for its turn; a request's own deadline (ReplyTurn) usually
    // ends the wait before.
    static constexpr std::chrono::seconds processTurnWait{60};
    // Room for the short requests of sessions without a seat while long lines use the capacity up:
    // 64 of the longest short ones at once, thousands of ordinary ones.
    static constexpr std::size_t processReserve = 8 * 1024 * 1024;
    // What a holder may take from the reserve: a request of 64 KiB being handled and the next one
    // being read.
    static constexpr std::size_t shortLine = 128 * 1024;

    // What a request is answered when the budget has no room for it (Share::coverLine failed).
    static constexpr const char *refusal =
        "Server busy: other sessions hold too many large messages; send this one again later";

    MessageBudget(std::size_t capacity, std::size_t allowance, std::size_t seats = SIZE_MAX,
                  std::chrono::milliseconds turnWait = processTurnWait, std::size_t reserve = 0);
    MessageBudget(const MessageBudget &) = delete;
    MessageBudget &operator=(const MessageBudget &) = delete;

    // The budget every transport and server of this process shares unless given another.
    static MessageBudget &process();

    std::size_t allowance() const { return m_allowance; }
    std::size_t capacity() const { return m_capacity; }
    std::size_t seats() const { return m_seats; }
    std::size_t reserve() const { return m_reserve; }
    // The room for answers that stepped aside: two and a half times the capacity, room for ten of
    // the longest answers (8 MiB as written, jsonrpc::maxWrittenMessageBytes, less the allowance),
    // so that ten clients reading slowly or not at all hold no other session's answer.
    std::size_t asideCapacity() const { return m_capacity / 2 * 5; }
    // The bytes taken from the shared capacity; more than it while an answer over-commits.
    std::size_t taken() const;
    // The bytes taken from the reserve.
    std::size_t reserved() const;
    // The bytes of answers that stepped aside.
    std::size_t takenAside() const;
    // Answers wait in line for their turn.
    bool answersWaiting() const;

    // What one holder took from a MessageBudget: holds the bytes beyond its allowance of whatever
    // the holder keeps now, and gives them all back, and its seat, when it is destroyed.
    class Share {
    public:
        explicit Share(MessageBudget &budget);
        ~Share();
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;

        // Makes the share cover `held` bytes; false when the budget cannot, and then the share is
        // unchanged. Covering fewer bytes always succeeds.
        bool cover(std::size_t held);

        // The same for the requests a transport holds: from the capacity when it has room, else,
        // while `held` is at most shortLine, from the reserve. A share holds from one of them at a
        // time; it moves to the capacity when it grows. Covering fewer bytes always succeeds.
        bool coverLine(std::size_t held);

        // Makes the share cover `held` bytes, waiting in line with the other answers: it takes
        // them when they are free, or, being first in line, when no other share that took its
        // turn holds any (the capacity is then exceeded by this one answer; requests are refused
        // meanwhile). A share that holds bytes taken in turn grows at once. False when the turn
        // did not come by `until`, nor within the budget's turn wait, or when `stop` was requested.
        bool coverInTurn(std::size_t held, Clock::time_point until = Clock::time_point::max(),
                         std::stop_token stop = {});
        // The same without waiting: false, the share unchanged, when the turn is not free now.
        bool tryCoverInTurn(std::size_t held);

        // An answer being sent slowly leaves its turn, so the next answer may go: what it holds
        // moves from the capacity to the room for answers stepped aside, if that has room (else
        // it keeps its turn; false, and it may ask again as that room frees). Its bytes are given
        // back there when it covers 0. True also for a share that holds nothing.
        bool stepAside();

        MessageBudget &budget() const { return m_budget; }
        // This holder's allowance: the budget's, or 0 when every seat was taken.
        std::size_t allowance() const { return m_allowance; }
        // The bytes beyond the allowance, taken from the shared capacity.
        std::size_t taken() const;
        // The bytes beyond the allowance, taken from the reserve.
        std::size_t reserved() const;

    private:
        friend class MessageBudget;
        std::size_t needed(std::size_t held) const { return held > m_allowance ? held - m_allowance : 0; }

        MessageBudget &m_budget;
        const bool m_seated;
        const std::size_t m_allowance;
        std::size_t m_taken = 0; // guarded by the budget's mutex
        bool m_inTurn = false;   // holds bytes taken in turn; guarded by the budget's mutex
        std::size_t m_reserved = 0; // taken from the reserve; guarded by the budget's mutex
        bool m_aside = false;    // m_taken is in the room for answers stepped aside; guarded as well
    };

private:
    bool takeSeat();
    void changeLocked(Share &share, std::size_t taken);
    std::size_t takenByOthersLocked(const Share &share) const;

    const std::size_t m_capacity;
    const std::size_t m_allowance;
    const std::size_t m_seats;
    const std::chrono::milliseconds m_turnWait;
    const std::size_t m_reserve;
    mutable std::mutex m_mutex;
    // Any, so that an answer waiting for its turn also wakes when its request is cancelled.
    std::condition_variable_any m_changed;
    std::size_t m_taken = 0;
    std::size_t m_reserved = 0;
    std::size_t m_seated = 0;
    std::size_t m_turnHolders = 0;     // shares that hold bytes taken in turn
    std::size_t m_takenAside = 0;      // bytes of the shares that stepped aside
    std::deque<std::uint64_t> m_line;  // answers waiting for their turn, first first
    std::uint64_t m_nextTicket = 0;
};

} // namespace quillbrook::protocol
