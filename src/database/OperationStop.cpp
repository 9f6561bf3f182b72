/*
 * Keeps the innermost stop token in a thread-local slot: each OperationStop swaps its token in and
 * restores the outer one when destroyed, so nested scopes unwind in reverse order.
 */
#include "database/OperationStop.h"

#include "database/CancellationError.h"

#include <utility>

namespace quillbrook {

namespace {

thread_local std::stop_token currentToken;

} // namespace

OperationStop::OperationStop(std::stop_token token) : m_outer(std::exchange(currentToken, std::move(token))) {}

OperationStop::~OperationStop()
{
    currentToken = std::move(m_outer);
}

std::stop_token OperationStop::current()
{
    return currentToken;
}

void OperationStop::throwIfRequested()
{
    if (currentToken.stop_requested())
        throw CancellationError();
}

} // namespace quillbrook
