#include "protocol/MessageBudget.h"

namespace quillbrook::protocol {

MessageBudget::MessageBudget(std::size_t capacity, std::size_t allowance)
    : m_capacity(capacity), m_allowance(allowance)
{
}

MessageBudget &MessageBudget::process()
{
    static MessageBudget budget(processCapacity, processAllowance);
    return budget;
}

bool MessageBudget::tryTake(std::size_t bytes)
{
    const std::lock_guard lock(m_mutex);
    if (bytes > m_capacity - m_taken)
        return false;
    m_taken += bytes;
    return true;
}

void MessageBudget::give(std::size_t bytes)
{
    const std::lock_guard lock(m_mutex);
    m_taken -= bytes < m_taken ? bytes : m_taken;
}

std::size_t MessageBudget::taken() const
{
    const std::lock_guard lock(m_mutex);
    return m_taken;
}

bool MessageBudget::Share::cover(std::size_t held)
{
    const std::size_t allowance = m_budget.allowance();
    const std::size_t needed = held > allowance ? held - allowance : 0;
    if (needed > m_taken) {
        if (!m_budget.tryTake(needed - m_taken))
            return false;
    } else {
        m_budget.give(m_taken - needed);
    }
    m_taken = needed;
    return true;
}

} // namespace quillbrook::protocol
