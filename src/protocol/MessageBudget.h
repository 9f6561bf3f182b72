#pragma once

#include <cstddef>
#include <mutex>

namespace quillbrook::protocol {

// The bytes of received messages that all sessions of a process may hold at
// once, while they are read and while they are handled. One large message costs
// its size several times over (the line, its parsed tree, the values taken from
// it); the agent runs a session per client, so without a shared bound a few
// clients sending their largest messages together would add up to gigabytes.
//
// Each holder (a transport) holds up to `allowance` bytes without asking, so
// ordinary requests never wait for large ones; beyond it, it takes bytes from
// the shared `capacity` and is refused when they are not there.
class MessageBudget {
public:
    // Room for two messages of the largest length at once.
    static constexpr std::size_t processCapacity = 32 * 1024 * 1024;
    static constexpr std::size_t processAllowance = 1024 * 1024;

    MessageBudget(std::size_t capacity, std::size_t allowance);
    MessageBudget(const MessageBudget &) = delete;
    MessageBudget &operator=(const MessageBudget &) = delete;

    // The budget every transport of this process shares unless given another.
    static MessageBudget &process();

    // Takes `bytes` when that many are free; false (and nothing taken) when not.
    bool tryTake(std::size_t bytes);
    void give(std::size_t bytes);

    std::size_t allowance() const { return m_allowance; }
    std::size_t capacity() const { return m_capacity; }
    std::size_t taken() const;

    // What one holder took from a MessageBudget: holds the bytes beyond the
    // allowance of whatever the holder keeps now, and gives them all back when it
    // is destroyed.
    class Share {
    public:
        explicit Share(MessageBudget &budget) : m_budget(budget) {}
        ~Share() { m_budget.give(m_taken); }
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;

        // Makes the share cover `held` bytes; false when the budget cannot, and
        // then the share is unchanged. Covering fewer bytes always succeeds.
        bool cover(std::size_t held);

    private:
        MessageBudget &m_budget;
        std::size_t m_taken = 0;
    };

private:
    const std::size_t m_capacity;
    const std::size_t m_allowance;
    mutable std::mutex m_mutex;
    std::size_t m_taken = 0;
};

} // namespace quillbrook::protocol
