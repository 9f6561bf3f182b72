#include "protocol/ReplyTurn.h"

#include "protocol/JsonRpc.h"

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
    if (!turn->m_share.coverInTurn(bytes))
        throw ProtocolError(ErrorCode::serverBusy,
                            "Server busy: other sessions' large replies hold the memory for now; ask again later");
    turn->m_held = bytes;
}

} // namespace quillbrook::protocol
