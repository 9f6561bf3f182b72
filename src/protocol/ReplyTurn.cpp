#include "protocol/ReplyTurn.h"

#include "protocol/JsonRpc.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillbrook::protocol {

namespace {

thread_local ReplyTurn *currentTurn = nullptr;

} // namespace

ReplyTurn::ReplyTurn(MessageBudget::Share &share) : m_share(share), m_outer(currentTurn)
{
    currentTurn = this;
}

ReplyTurn::~ReplyTurn()
{
    m_share.cover(0);
    currentTurn = m_outer;
}

void ReplyTurn::hold(std::size_t bytes)
{
    ReplyTurn *turn = currentTurn;
    if (turn == nullptr || bytes <= turn->m_held)
        return;
    if (turn->m_share.tryCoverInTurn(bytes)) {
        turn->m_held = bytes;
        return;
    }
    releaseFreedMemory();
    if (!turn->m_share.coverInTurn(bytes))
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

void ReplyTurn::stepAside()
{
    if (currentTurn != nullptr)
        currentTurn->m_share.stepAside();
}

void ReplyTurn::releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void ReplyTurn::sending(std::size_t bytes)
{
    // Only ever less: an answer that held nothing (a small one, an error) takes nothing now.
    if (bytes < m_held && m_share.cover(bytes))
        m_held = bytes;
}

} // namespace quillbrook::protocol
