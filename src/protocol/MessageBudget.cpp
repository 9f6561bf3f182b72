/*
 * Counts, under one mutex, the bytes the process's messages hold against a fixed capacity. Each
 * session holds a Share, which takes a seat when one is free (else its allowance is 0) and, when
 * destroyed, gives back what it took, its reserve and its seat. A share covers a size in the
 * capacity, in a smaller reserve for short lines, or in a separate aside pool once it stepped
 * aside. Answers waiting for room queue by ticket in m_line, in arrival order, and each change
 * wakes them through m_changed.
 */
#include "protocol/MessageBudget.h"

#include <algorithm>

namespace quillbrook::protocol {

MessageBudget::MessageBudget(std::size_t capacity, std::size_t allowance, std::size_t seats,
                             std::chrono::milliseconds turnWait, std::size_t reserve)
    : m_capacity(capacity), m_allowance(allowance), m_seats(seats), m_turnWait(turnWait), m_reserve(reserve)
{
}

MessageBudget &MessageBudget::process()
{
    // Built once, on the first call, with the process limits; every caller shares it.
    static MessageBudget budget(processCapacity, processAllowance, processSeats, processTurnWait, processReserve);
    return budget;
}

std::size_t MessageBudget::taken() const
{
    const std::lock_guard lock(m_mutex);
    return m_taken;
}

std::size_t MessageBudget::reserved() const
{
    const std::lock_guard lock(m_mutex);
    return m_reserved;
}

std::size_t MessageBudget::takenAside() const
{
    const std::lock_guard lock(m_mutex);
    return m_takenAside;
}

bool MessageBudget::answersWaiting() const
{
    const std::lock_guard lock(m_mutex);
    return !m_line.empty();
}

bool MessageBudget::takeSeat()
{
    const std::lock_guard lock(m_mutex);
    // A full house still makes the share; only its allowance drops to 0.
    if (m_seated >= m_seats)
        return false;
    ++m_seated;
    return true;
}

// Sets what `share` takes, where it takes it, keeping the count of turn holders; the caller
// checked the room. A share that stepped aside and grows comes back to the capacity first.
void MessageBudget::changeLocked(Share &share, std::size_t taken)
{
    // Growing an aside share first moves its bytes back into m_taken, so the new size is counted
    // in one pool.
    if (share.m_aside && taken > share.m_taken) {
        m_takenAside -= share.m_taken;
        m_taken += share.m_taken;
        share.m_aside = false;
    }
    std::size_t &pool = share.m_aside ? m_takenAside : m_taken;
    pool = pool - share.m_taken + taken;
    share.m_taken = taken;
    // Dropping to zero ends both the aside state and the turn, so waiters counting turn holders
    // may go.
    if (taken == 0) {
        share.m_aside = false;
        if (share.m_inTurn) {
            share.m_inTurn = false;
            --m_turnHolders;
        }
    }
    m_changed.notify_all();
}

// What the other shares take of the capacity.
std::size_t MessageBudget::takenByOthersLocked(const Share &share) const
{
    // An aside share holds nothing of m_taken, so all of it is others'.
    return share.m_aside ? m_taken : m_taken - share.m_taken;
}

MessageBudget::Share::Share(MessageBudget &budget)
    : m_budget(budget), m_seated(budget.takeSeat()), m_allowance(m_seated ? budget.allowance() : 0)
{
}

MessageBudget::Share::~Share()
{
    const std::lock_guard lock(m_budget.m_mutex);
    m_budget.m_reserved -= m_reserved;
    m_reserved = 0;
    m_budget.changeLocked(*this, 0);
    if (m_seated)
        --m_budget.m_seated;
}

std::size_t MessageBudget::Share::taken() const
{
    const std::lock_guard lock(m_budget.m_mutex);
    return m_taken;
}

std::size_t MessageBudget::Share::reserved() const
{
    const std::lock_guard lock(m_budget.m_mutex);
    return m_reserved;
}

bool MessageBudget::Share::coverLine(std::size_t held)
{
    const std::size_t wanted = needed(held);
    const std::lock_guard lock(m_budget.m_mutex);
    const auto fits = [wanted](std::size_t room, std::size_t othersHold) {
        return othersHold < room && wanted <= room - othersHold;
    };
    std::size_t taken = 0;
    std::size_t reserved = 0;
    // Already covered, the size stays where it is held: wanting 100 with 0 taken and 150 reserved
    // keeps 100 reserved and frees 50.
    if (wanted <= m_taken + m_reserved) {
        (m_reserved > 0 ? reserved : taken) = wanted;
    } else if (fits(m_budget.m_capacity, m_budget.m_taken - m_taken)) {
        // Each branch fills only one of taken and reserved, so after success the share holds its
        // line in one place.
        taken = wanted;
    } else if (held <= shortLine && fits(m_budget.m_reserve, m_budget.m_reserved - m_reserved)) {
        reserved = wanted;
    } else {
        return false;
    }
    m_budget.m_reserved = m_budget.m_reserved - m_reserved + reserved;
    m_reserved = reserved;
    m_budget.changeLocked(*this, taken);
    return true;
}

bool MessageBudget::Share::cover(std::size_t held)
{
    const std::size_t wanted = needed(held);
    const std::lock_guard lock(m_budget.m_mutex);
    const std::size_t capacity = m_budget.m_capacity;
    const std::size_t others = m_budget.takenByOthersLocked(*this);
    // Shrinking never fails; only growth is checked against the capacity, with no turn or line.
    if (wanted > m_taken && (others >= capacity || wanted > capacity - others))
        return false;
    m_budget.changeLocked(*this, wanted);
    return true;
}

// A deadline of time_point::min is never after now, so this checks the room once and never waits.
bool MessageBudget::Share::tryCoverInTurn(std::size_t held) { return coverInTurn(held, Clock::time_point::min()); }

bool MessageBudget::Share::coverInTurn(std::size_t held, Clock::time_point until, std::stop_token stop)
{
    const std::size_t wanted = needed(held);
    std::unique_lock lock(m_budget.m_mutex);
    // An answer that has its turn grows at once: waiting while holding could wait for another
    // answer that waits for this one.
    if (wanted <= m_taken || m_inTurn) {
        m_budget.changeLocked(*this, wanted);
        return true;
    }
    const std::uint64_t ticket = m_budget.m_nextTicket++;
    auto &line = m_budget.m_line;
    line.push_back(ticket);
    const auto mayTake = [&] {
        if (line.front() != ticket)
            return false;
        const std::size_t others = m_budget.takenByOthersLocked(*this);
        const bool fits = others < m_budget.m_capacity && wanted <= m_budget.m_capacity - others;
        // First in line, the size must fit, or no other answer may hold a turn, so an answer
        // larger than the capacity still goes alone.
        const std::size_t otherTurns = m_budget.m_turnHolders - (m_inTurn ? 1 : 0);
        return fits || otherTurns == 0;
    };
    const Clock::time_point now = Clock::now();
    // Clamps now + turnWait at the clock's maximum so a long wait cannot overflow.
    const Clock::time_point longest =
        m_budget.m_turnWait >= Clock::time_point::max() - now ? Clock::time_point::max() : now + m_budget.m_turnWait;
    // Waits until the earlier of the deadline and the longest turn wait, or a stop request,
    // rechecking mayTake on each wake.
    const bool turn =
        mayTake() || (until > now && m_budget.m_changed.wait_until(lock, stop, std::min(until, longest), mayTake));
    // The ticket leaves the line whether or not the turn was won.
    line.erase(std::find(line.begin(), line.end(), ticket));
    if (turn) {
        if (!m_inTurn) {
            m_inTurn = true;
            ++m_budget.m_turnHolders;
        }
        m_budget.changeLocked(*this, wanted);
    } else {
        m_budget.m_changed.notify_all(); // the next in line may go now
    }
    return turn;
}

bool MessageBudget::Share::stepAside()
{
    const std::lock_guard lock(m_budget.m_mutex);
    if (m_aside || m_taken == 0)
        return true;
    const std::size_t room = m_budget.asideCapacity();
    if (m_budget.m_takenAside >= room || m_taken > room - m_budget.m_takenAside)
        return false;
    // The bytes leave the capacity and the turn ends, so the notify lets the next in line use that
    // room.
    m_budget.m_taken -= m_taken;
    m_budget.m_takenAside += m_taken;
    m_aside = true;
    if (m_inTurn) {
        m_inTurn = false;
        --m_budget.m_turnHolders;
    }
    m_budget.m_changed.notify_all();
    return true;
}

} // namespace quillbrook::protocol
