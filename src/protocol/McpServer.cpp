#include "protocol/McpServer.h"

#include "protocol/ReplyTurn.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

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

std::string batchFull()
{
    return "this reply does not fit beside the others in the batch's " + jsonrpc::messageLimit()
        + "; send this request on its own";
}

// The request's id when it is one a response can carry (a string or a number), else null.
nlohmann::json usableId(const nlohmann::json &message)
{
    if (!message.is_object())
        return nullptr;
    const auto id = message.find("id");
    return id != message.end() && (id->is_string() || id->is_number()) ? *id : nlohmann::json(nullptr);
}

// Calls `visit` with the message, or with each member of a batch.
template <typename Visit>
void forEachMessage(const nlohmann::json &document, Visit visit)
{
    if (!document.is_array()) {
        visit(document);
        return;
    }
    for (const nlohmann::json &member : document)
        visit(member);
}

bool isCancellation(const nlohmann::json &message)
{
    if (!message.is_object() || message.contains("id"))
        return false;
    const auto method = message.find("method");
    return method != message.end() && *method == "notifications/cancelled";
}

// The id a "notifications/cancelled" names, when the message is one.
std::optional<nlohmann::json> cancellationTarget(const nlohmann::json &message)
{
    if (!isCancellation(message))
        return std::nullopt;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object())
        return std::nullopt;
    const auto id = params->find("requestId");
    if (id == params->end() || !(id->is_string() || id->is_number()))
        return std::nullopt;
    return *id;
}

// The ids of the requests a client may cancel: all but "initialize", which MCP never cancels.
std::vector<nlohmann::json> cancellableIds(const nlohmann::json &document)
{
    std::vector<nlohmann::json> ids;
    forEachMessage(document, [&](const nlohmann::json &message) {
        nlohmann::json id = usableId(message);
        const auto method = message.is_object() ? message.find("method") : message.end();
        if (!id.is_null() && method != message.end() && *method != "initialize")
            ids.push_back(std::move(id));
    });
    return ids;
}

// An error answer that fits beside `used` bytes of its line: with the request's id when that fits,
// else with id null.
std::string fittedError(const nlohmann::json &id, int code, const std::string &text, std::size_t used)
{
    std::string answer = jsonrpc::encode(jsonrpc::errorResponse(id, code, text));
    if (fitsBeside(answer.size(), used))
        return answer;
    return jsonrpc::encode(jsonrpc::errorResponse(nullptr, code, text));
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
    RequestLine line(m_budget, m_maxWaiting);
    // Why the transport ended the session, when it did; the reader's refusals may meet it too.
    std::mutex endMutex;
    std::optional<std::string> endedBecause;
    const auto ended = [&](const ClientTooSlowError &error) {
        const std::lock_guard lock(endMutex);
        if (!endedBecause)
            endedBecause = error.description();
    };
    std::thread reader([&] {
        try {
            takeIn(transport, line);
        } catch (const ClientTooSlowError &error) {
            ended(error);
        } catch (const std::exception &) {
            // A channel that cannot be read any more ends the session like a client that went away.
        }
        line.close();
    });
    MessageBudget::Share answers(m_budget);
    try {
        while (std::optional<RequestLine::Request> request = line.next()) {
            bool large = request->bytes >= largeMessage;
            {
                ReplyTurn turn(answers, request->arrived + m_answerWithin);
                std::optional<std::string> answer =
                    request->answer ? std::move(request->answer) : handle(request->message, line);
                request.reset();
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
        ended(error);
    } catch (const std::exception &) {
        // An output that can no longer be written ends the session like a client that went away.
    }
    line.abandon();
    // Ends the reader's wait for the next message.
    transport.disconnect();
    reader.join();
    // What the session's lines left in the allocator's arenas goes back, also after messages too
    // small to trim for one by one (a burst of sessions that each held a line below 1 MiB).
    ReplyTurn::releaseFreedMemory();
    return endedBecause;
}

void McpServer::takeIn(Transport &transport, RequestLine &line) const
{
    while (std::optional<std::string> text = transport.receive()) {
        RequestLine::Request request = parse(*text);
        request.arrived = RequestLine::Clock::now();
        request.bytes = text->size();
        text.reset();
        // A cancellation takes effect at once, also for the request being answered.
        forEachMessage(request.message, [&](const nlohmann::json &message) {
            if (const std::optional<nlohmann::json> target = cancellationTarget(message))
                line.cancel(*target);
        });
        if (!request.answer && isCancellation(request.message))
            continue;
        request.ids = cancellableIds(request.message);
        switch (line.push(request)) {
        case RequestLine::Admission::waiting:
        case RequestLine::Admission::closed:
            break;
        case RequestLine::Admission::full:
            refuse(transport, request,
                   "Server busy: this session has " + std::to_string(m_maxWaiting)
                       + " requests waiting for their answers; send more once they are answered");
            break;
        case RequestLine::Admission::overBudget:
            refuse(transport, request, MessageBudget::refusal);
            break;
        }
    }
}

RequestLine::Request McpServer::parse(std::string_view text) const
{
    RequestLine::Request request;
    try {
        if (const jsonrpc::Excess excess = jsonrpc::excessOf(text); excess != jsonrpc::Excess::none) {
            request.answer = jsonrpc::encode(jsonrpc::errorResponse(nullptr, ErrorCode::parseError, jsonrpc::excessMessage(excess)));
            return request;
        }
        request.message = nlohmann::json::parse(text, nullptr, false);
        if (request.message.is_discarded())
            request.answer = jsonrpc::encode(jsonrpc::errorResponse(nullptr, ErrorCode::parseError, "Parse error"));
        else if (request.message.is_array() && request.message.empty())
            request.answer = invalidRequest(nullptr, "empty batch");
    } catch (const std::exception &error) {
        request.answer = internalError(nullptr, error.what());
    }
    if (request.answer)
        request.message = nullptr;
    return request;
}

void McpServer::refuse(Transport &transport, const RequestLine::Request &request, const std::string &text) const
{
    if (request.answer) {
        // Its answer is made already and short: it goes now instead of in turn.
        transport.send(*request.answer);
        return;
    }
    std::string answers;
    forEachMessage(request.message, [&](const nlohmann::json &message) {
        const nlohmann::json id = usableId(message);
        if (id.is_null() || !message.contains("method"))
            return;
        std::string answer = fittedError(id, ErrorCode::serverBusy, text, answers.size() + 2);
        if (!fitsBeside(answer.size(), answers.size() + 2))
            return;
        answers.append(answers.empty() ? "" : ",").append(answer);
    });
    if (answers.empty())
        return;
    transport.send(request.message.is_array() ? "[" + answers + "]" : answers);
}

std::optional<std::string> McpServer::handle(const nlohmann::json &document, RequestLine &line) const
{
    try {
        if (!document.is_array())
            return handleOne(document, 0, line);
        return handleBatch(document, line);
    } catch (const std::exception &error) {
        return internalError(nullptr, error.what());
    }
}

// Each member is answered as if it came alone (its handler learns the room of a message of its own),
// so that no tool cuts or refuses a reply for what other members took. Its answer must then fit
// what the answers before it left, less what each later request's answer needs at least: the short
// error that its reply does not fit beside the others. One that does not fit gets that error, with
// its id, and the members after it are answered as usual.
std::optional<std::string> McpServer::handleBatch(const nlohmann::json &batch, RequestLine &line) const
{
    const std::string fullText = "Internal error: " + batchFull();
    std::vector<std::size_t> keptAfter(batch.size(), 0);
    for (std::size_t index = batch.size(); index-- > 1;) {
        const nlohmann::json id = usableId(batch[index]);
        const bool request = !id.is_null() && batch[index].contains("method");
        keptAfter[index - 1] = keptAfter[index]
            + (request ? jsonrpc::encode(jsonrpc::errorResponse(id, ErrorCode::internalError, fullText)).size() + 1 : 0);
    }
    // The compact text of the array of answers.
    std::string answers;
    for (std::size_t index = 0; index < batch.size(); ++index) {
        // Beside this answer the line holds what came before, "[" or "," and the closing "]".
        const std::size_t used = answers.size() + 2 + keptAfter[index];
        std::optional<std::string> answer = handleOne(batch[index], used, line, true);
        if (!answer)
            continue;
        // Only an error that carries a long id can pass what is left: the batch then ends here,
        // as one answer no client could read would end the session.
        if (!fitsBeside(answer->size(), used))
            return internalError(nullptr, batchTooLong());
        answers.append(answers.empty() ? "[" : ",").append(*answer);
    }
    if (answers.empty())
        return std::nullopt;
    answers.push_back(']');
    return answers;
}

std::optional<std::string> McpServer::handleOne(const nlohmann::json &message, std::size_t used,
                                               RequestLine &line, bool inBatch) const
{
    const nlohmann::json id = usableId(message);
    std::optional<std::string> answer = answerOne(message, id, line);
    // The client gave up on it: its answer is not written.
    if (answer && !id.is_null() && line.cancelled(id))
        return std::nullopt;
    if (!answer || fitsBeside(answer->size(), used))
        return answer;
    // Whatever a handler returned, no client must be sent a line it cannot read.
    const std::string detail = inBatch && fitsBeside(answer->size(), 0)
        ? batchFull()
        : "the reply would be " + jsonrpc::beyondMessageLimit(answer->size()) + "; ask for less at a time";
    return fittedError(id, ErrorCode::internalError, "Internal error: " + detail, used);
}

std::optional<std::string> McpServer::answerOne(const nlohmann::json &message, const nlohmann::json &id,
                                                RequestLine &line) const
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

    const std::stop_token stop = line.begin(id);
    // Cancelled while it waited in its batch: it is not answered at all.
    if (stop.stop_requested())
        return std::nullopt;
    try {
        static const nlohmann::json noParams = nlohmann::json::object();
        const nlohmann::json &arguments = params != message.end() ? *params : noParams;
        ReplyTurn::setResultRoom(jsonrpc::resultRoom(jsonrpc::encode(id).size()));
        ReplyTurn::setStopToken(stop);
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
