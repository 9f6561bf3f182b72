// One JSON-RPC message through the MCP server's message handling, as a client's line reaches it.
// The only file of the fuzz targets that knows the server's headers.

#include "FuzzCheck.h"

#include "protocol/McpServer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace protocol = quillbrook::protocol;
using quillbrook::fuzz::check;

namespace {

// Hands the server the fuzz input as the one message of its session and keeps what it sends.
class OneMessageTransport : public protocol::Transport {
public:
    explicit OneMessageTransport(std::string message) : m_message(std::move(message)) {}

    void connect() override {}
    void disconnect() override {}
    void send(std::string_view message) override { sent.emplace_back(message); }
    std::optional<std::string> receive() override
    {
        std::optional<std::string> message = std::move(m_message);
        m_message.reset();
        return message;
    }

    std::vector<std::string> sent;

private:
    std::optional<std::string> m_message;
};

// A server with handlers of each kind of outcome: a result built from the client's params, a
// protocol error, any other exception.
const protocol::McpServer &server()
{
    static const protocol::McpServer instance = [] {
        protocol::McpServer server({"quillbrook-fuzz", "1.0", "Quillbrook Fuzz"}, "Read-only.",
                              {protocol::ServerCapabilities::Tools{}, protocol::ServerCapabilities::Resources{}});
        server.setRequestHandler("echo", [](const nlohmann::json &params) { return params; });
        server.setRequestHandler("resources/read", [](const nlohmann::json &params) -> nlohmann::json {
            throw protocol::ProtocolError::invalidParams("Unknown resource " + params.value("uri", std::string()));
        });
        server.setRequestHandler("tools/call", [](const nlohmann::json &) -> nlohmann::json {
            throw std::runtime_error("tool failed");
        });
        return server;
    }();
    return instance;
}

bool isResponse(const nlohmann::json &answer)
{
    return answer.is_object() && answer.value("jsonrpc", std::string()) == "2.0" && answer.contains("id")
        && (answer.contains("result") != answer.contains("error"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    OneMessageTransport transport(std::string(reinterpret_cast<const char *>(data), size));
    server().run(transport);

    check(transport.sent.size() <= 1, "one message gets at most one answer");
    for (const std::string &line : transport.sent) {
        check(line.find('\n') == std::string::npos, "an answer is one line");
        const nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
        check(!answer.is_discarded(), "an answer is JSON");
        if (answer.is_array()) {
            check(!answer.empty(), "a batch answer is never empty");
            for (const nlohmann::json &member : answer)
                check(isResponse(member), "each batch answer is a JSON-RPC response");
        } else {
            check(isResponse(answer), "an answer is a JSON-RPC response");
        }
    }
    return 0;
}
