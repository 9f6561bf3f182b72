#include "protocol/McpServer.h"

#include "protocol/ReplyTurn.h"

#include <algorithm>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillbrook::protocol {

namespace {

std::string invalidRequest(const nlohmann::json &id, std::string_view detail)
{
    return jsonrpc::encode(
        jsonrpc::errorResponse(id, ErrorCode::invalidRequest, "Invalid Request: " + std::string(detail)));
}

std::string internalError(const nlohmann::json &id, std::string_view detail)
{
    if (detail.empty())
        return jsonrpc::encode(jsonrpc::errorResponse(id, ErrorCode::internalError, "Internal error"));
    return jsonrpc::encode(
        jsonrpc::errorResponse(id, ErrorCode::internalError, "Internal error: " + std::string(detail)));
}

// The allocator keeps freed memory for later use, so a burst of large messages in many sessions
// would leave the process as large as its peak. Buffers of a large message's size are mapped on
// their own, and so unmapped when freed (glibc would otherwise raise that threshold after the
// first one and serve the next from the threads' heaps, whose tops malloc_trim leaves alone);
// after a large message the rest is trimmed (ReplyTurn::releaseFreedMemory). The threshold for
// giving back the top of a thread's heap is set with it: glibc raises it to twice the largest mapped
// buffer freed before (up to 64 MiB), and setting the mapping threshold leaves it there, so that
// every session thread's heap would keep that much once a large buffer had been freed anywhere.
void keepLargeBuffersMapped()
{
#if defined(__GLIBC__)
    constexpr int mappedFrom = 256 * 1024;
    static const bool set =
        mallopt(M_MMAP_THRESHOLD, mappedFrom) == 1 && mallopt(M_TRIM_THRESHOLD, 2 * mappedFrom) == 1;
    (void)set;
#endif
}

// Whether an answer of `bytes` fits in the message that carries it, beside `used` bytes of the same
// line (in a batch: the answers before it and the array's brackets) and the line break.
bool fitsBeside(std::size_t bytes, std::size_t used)
{
    return used <= jsonrpc::maxWrittenMessageBytes && bytes < jsonrpc::maxWrittenMessageBytes - used;
}

std::string batchTooLong()
{
    return "the replies to this batch would not fit in one " + jsonrpc::messageLimit()
        + "; send its requests one at a time";
}

} // namespace

McpServer::McpServer(Implementation info, std::optional<std::string> instructions, ServerCapabilities capabilities,
                     MessageBudget &budget)
    : m_info(std::move(info)), m_instructions(std::move(instructions)), m_capabilities(capabilities), m_budget(budget)
{
}

void McpServer::setRequestHandler(std::string method, RequestHandler handler)
{
    if (method == "initialize" || method == "ping")
        throw std::invalid_argument("\"" + method + "\" is answered by the MCP server itself");
    m_handlers.insert_or_assign(std::move(method), std::move(handler));
}

std::optional<std::string> McpServer::run(Transport &transport) const
{
    transport.connect();
    keepLargeBuffersMapped();
    MessageBudget::Share answers(m_budget);
    std::optional<std::string> endedBecause;
    try {
        while (std::optional<std::string> message = transport.receive()) {
            bool large = message->size() >= largeMessage;
            {
                ReplyTurn turn(answers, ReplyTurn::Clock::now() + m_answerWithin);
                std::optional<std::string> answer = handle(*message);
                message.reset();
                if (answer) {
                    large = large || answer->size() >= largeMessage;
                    // What went into making it is freed: the answer's text is all it holds now.
                    turn.sending(answer->size());
                    transport.send(*answer);
                }
            }
            if (large)
                ReplyTurn::releaseFreedMemory();
        }
    } catch (const ClientTooSlowError &error) {
        endedBecause = error.description();
    } catch (const std::exception &) {
        // A channel that cannot be read or written any more ends the session
        // like a client that went away.
    }
    transport.disconnect();
    // What the session's lines left in the allocator's arenas goes back, also after messages too
    // small to trim for one by one (a burst of sessions that each held a line below 1 MiB).
    ReplyTurn::releaseFreedMemory();
    return endedBecause;
}

std::optional<std::string> McpServer::handle(std::string_view message) const
{
    try {
        if (const jsonrpc::Excess excess = jsonrpc::excessOf(message); excess != jsonrpc::Excess::none)
            return jsonrpc::encode(jsonrpc::errorResponse(nullptr, ErrorCode::parseError, jsonrpc::excessMessage(excess)));
        const nlohmann::json document = nlohmann::json::parse(message, nullptr, false);
        if (document.is_discarded())
            return jsonrpc::encode(jsonrpc::errorResponse(nullptr, ErrorCode::parseError, "Parse error"));
        if (!document.is_array())
            return handleOne(document, 0);
        if (document.empty())
            return invalidRequest(nullptr, "empty batch");
        // The compact text of the array of answers.
        std::string answers;
        for (const nlohmann::json &member : document) {
            // Beside this answer the line holds what came before, "[" or "," and the closing "]".
            const std::size_t used = answers.size() + 2;
            std::optional<std::string> answer = handleOne(member, used);
            if (!answer)
                continue;
            // Each answer is made to fit what is left, but an error that carries a long id may not:
            // the batch then ends here, as one answer no client could read would end the session.
            if (!fitsBeside(answer->size(), used))
                return internalError(nullptr, batchTooLong());
            answers.append(answers.empty() ? "[" : ",").append(*answer);
        }
        if (answers.empty())
            return std::nullopt;
        answers.push_back(']');
        return answers;
    } catch (const std::exception &error) {
        return internalError(nullptr, error.what());
    }
}

std::optional<std::string> McpServer::handleOne(const nlohmann::json &message, std::size_t used) const
{
    const auto idMember = message.is_object() ? message.find("id") : message.end();
    const bool idUsable = message.is_object() && idMember != message.end()
        && (idMember->is_string() || idMember->is_number());
    const nlohmann::json id = idUsable ? *idMember : nlohmann::json(nullptr);
    std::optional<std::string> answer = answerOne(message, id, used);
    if (!answer || fitsBeside(answer->size(), used))
        return answer;
    // Whatever a handler returned, no client must be sent a line it cannot read.
    const std::string detail = "the reply would be " + jsonrpc::beyondMessageLimit(answer->size())
        + "; ask for less at a time";
    answer = internalError(id, detail);
    if (fitsBeside(answer->size(), used))
        return answer;
    return internalError(nullptr, detail);
}

std::optional<std::string> McpServer::answerOne(const nlohmann::json &message, const nlohmann::json &id,
                                                std::size_t used) const
{
    if (!message.is_object())
        return invalidRequest(nullptr, "a message must be a JSON object");
    const bool hasId = message.contains("id");

    const auto method = message.find("method");
    // The server sends no requests, so a response from the client answers
    // nothing of ours: drop it.
    if (method == message.end() && (message.contains("result") || message.contains("error")))
        return std::nullopt;
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0")
        return invalidRequest(id, "\"jsonrpc\" must be \"2.0\"");
    if (method == message.end())
        return invalidRequest(id, "no \"method\"");
    if (!method->is_string())
        return invalidRequest(id, "\"method\" must be a string");
    if (hasId && id.is_null())
        return invalidRequest(nullptr, "\"id\" must be a string or a number");
    const auto params = message.find("params");
    if (params != message.end() && !params->is_object() && !params->is_array())
        return invalidRequest(id, "\"params\" must be an object");
    if (!hasId)
        return std::nullopt;
    if (params != message.end() && !params->is_object())
        return jsonrpc::encode(
            jsonrpc::errorResponse(id, ErrorCode::invalidParams, "Invalid params: \"params\" must be an object"));

    try {
        static const nlohmann::json noParams = nlohmann::json::object();
        const nlohmann::json &arguments = params != message.end() ? *params : noParams;
        const std::size_t room = jsonrpc::resultRoom(jsonrpc::encode(id).size());
        ReplyTurn::setResultRoom(room > used ? room - used : 0);
        return jsonrpc::encodeResultResponse(id, dispatch(method->get<std::string>(), arguments).takeText());
    } catch (const ProtocolError &error) {
        return jsonrpc::encode(jsonrpc::errorResponse(id, error.code(), error.message()));
    } catch (const std::exception &error) {
        return internalError(id, error.what());
    } catch (...) {
        return internalError(id, {});
    }
}

HandlerResult McpServer::dispatch(const std::string &method, const nlohmann::json &params) const
{
    if (method == "initialize")
        return initializeResult(params);
    if (method == "ping")
        return nlohmann::json::object();
    const auto handler = m_handlers.find(method);
    if (handler == m_handlers.end())
        throw ProtocolError(ErrorCode::methodNotFound, "Method not found");
    return handler->second(params);
}

nlohmann::json McpServer::initializeResult(const nlohmann::json &params) const
{
    const auto requested = params.find("protocolVersion");
    if (requested == params.end() || !requested->is_string())
        throw ProtocolError::invalidParams("Invalid params: \"protocolVersion\" must be a string");
    const std::string &wanted = requested->get_ref<const std::string &>();
    const bool supported = std::find(supportedProtocolVersions.begin(), supportedProtocolVersions.end(), wanted)
        != supportedProtocolVersions.end();

    nlohmann::json capabilities = nlohmann::json::object();
    if (m_capabilities.tools)
        capabilities["tools"] = {{"listChanged", m_capabilities.tools->listChanged}};
    if (m_capabilities.resources) {
        capabilities["resources"] = {
            {"subscribe", m_capabilities.resources->subscribe},
            {"listChanged", m_capabilities.resources->listChanged}};
    }
    nlohmann::json serverInfo = {{"name", m_info.name}, {"version", m_info.version}};
    if (m_info.title)
        serverInfo["title"] = *m_info.title;

    nlohmann::json result = nlohmann::json::object();
    result["protocolVersion"] = supported ? wanted : std::string(supportedProtocolVersions.front());
    result["capabilities"] = std::move(capabilities);
    result["serverInfo"] = std::move(serverInfo);
    if (m_instructions)
        result["instructions"] = *m_instructions;
    return result;
}

} // namespace quillbrook::protocol
