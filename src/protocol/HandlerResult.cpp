/*
 * Turns a handler's result into response text once, taking pre-written text when present and
 * otherwise encoding the stored value.
 */
#include "protocol/HandlerResult.h"

#include "protocol/JsonRpc.h"

namespace quillbrook::protocol {

std::string HandlerResult::takeText()
{
    if (m_text) {
        std::string text = std::move(*m_text);
        m_text.reset();
        return text;
    }
    std::string text = jsonrpc::encode(m_value);
    m_value = nullptr;
    return text;
}

} // namespace quillbrook::protocol
