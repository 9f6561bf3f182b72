#include "protocol/ReplyTurn.h"

#include "protocol/JsonRpc.h"

#include <atomic>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillbrook::protocol {

namespace {

thread_local ReplyTurn *currentTurn = nullptr;

} // namespace

ReplyTurn::ReplyTurn(MessageBudget::Share &share, Clock::time_point deadline)
    : m_share(share), m_outer(currentTurn), m_deadline(deadline), m_resultRoom(jsonrpc::resultRoom(defaultIdBytes))
{
    currentTurn = this;
}

ReplyTurn::~ReplyTurn()
{
    m_share.cover(0);
    currentTurn = m_outer;
}

std::optional<ReplyTurn::Clock::time_point> ReplyTurn::deadline()
{
    if (currentTurn == nullptr || currentTurn->m_deadline == Clock::time_point::max())
        return std::nullopt;
    return currentTurn->m_deadline;
}

void ReplyTurn::hold(std::size_t bytes, std::chrono::milliseconds leaving)
{
    ReplyTurn *turn = currentTurn;
    if (turn == nullptr || bytes <= turn->m_held)
        return;
    if (turn->m_share.tryCoverInTurn(bytes)) {
        turn->m_held = bytes;
        return;
    }
    releaseFreedMemory();
    const Clock::time_point until =
        turn->m_deadline == Clock::time_point::max() ? turn->m_deadline : turn->m_deadline - leaving;
    if (!turn->m_share.coverInTurn(bytes, until, turn->m_stop))
        throw ProtocolError(ErrorCode::serverBusy,
                            "Server busy: other sessions' large replies hold the memory for now; ask again later");
    turn->m_held = bytes;
}

bool ReplyTurn::tryHold(std::size_t bytes)
{
    ReplyTurn *turn = currentTurn;
    if (turn == nullptr || bytes <= turn->m_held)
        return true;
    if (!turn->m_share.tryCoverInTurn(bytes))
        return false;
    turn->m_held = bytes;
    return true;
}

bool ReplyTurn::stepAside()
{
    return currentTurn == nullptr || currentTurn->m_share.stepAside();
}

bool ReplyTurn::othersWaiting()
{
    return currentTurn != nullptr && currentTurn->m_share.budget().answersWaiting();
}

// Trims once for every caller, however many ask at once: a caller that finds a trim running leaves
// it to that thread, which trims again when asked meanwhile (a burst of sessions ending would
// otherwise trim thousands of times over, each waiting for the arenas the others hold).
void ReplyTurn::releaseFreedMemory()
{
#if defined(__GLIBC__)
    static std::atomic<unsigned> asked{0};
    static std::mutex trimming;
    asked.fetch_add(1);
    for (;;) {
        std::unique_lock lock(trimming, std::try_to_lock);
        if (!lock)
            return;
        while (asked.exchange(0) > 0)
            malloc_trim(0);
        lock.unlock();
        if (asked.load() == 0)
            return;
    }
#endif
}

void ReplyTurn::sending(std::size_t bytes)
{
    // Only ever less: an answer that held nothing (a small one, an error) takes nothing now.
    if (bytes < m_held && m_share.cover(bytes))
        m_held = bytes;
}

std::stop_token ReplyTurn::stopToken()
{
    return currentTurn != nullptr ? currentTurn->m_stop : std::stop_token();
}

void ReplyTurn::setStopToken(std::stop_token token)
{
    if (currentTurn != nullptr)
        currentTurn->m_stop = std::move(token);
}

std::size_t ReplyTurn::resultRoom()
{
    return currentTurn != nullptr ? currentTurn->m_resultRoom : jsonrpc::resultRoom(defaultIdBytes);
}

void ReplyTurn::setResultRoom(std::size_t bytes)
{
    if (currentTurn != nullptr)
        currentTurn->m_resultRoom = bytes;
}

} // namespace quillbrook::protocol
