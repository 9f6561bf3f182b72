/*
 * Assembles the MCP server of one session from fixed instruction texts, the schema guide's
 * resource entry and four request handlers, each holding its own copy of the Tools object. The
 * instructions include the sql_query sentence only when SQL was allowed as the server was made.
 * The resource handlers ask tools.sqlAllowed() again at every request. run() builds the server on
 * the process-wide budget and serves it over a CompatibleTransport.
 */
#include "tools/QuillbrookServer.h"

#include "banking/Catalog.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/OperationStop.h"
#include "database/TurnDeadline.h"
#include "protocol/CompatibleTransport.h"
#include "protocol/JsonRpc.h"
#include "protocol/ReplyTurn.h"
#include "tools/SchemaGuide.h"
#include "tools/Tools.h"

namespace quillbrook::tools {

namespace {

// Ends with a space, as sqlSentence does, so instructions() can join the texts directly.
constexpr std::string_view openingText =
    "Quillbrook gives read-only access to MoneyMoney, a macOS banking app: accounts and account groups, "
    "transactions (Ums\u00e4tze), categories, securities and bank statements. Data comes from a snapshot that is "
    "refreshed whenever MoneyMoney changes its database. Nothing can be changed. Start with list_accounts and "
    "list_categories to learn names and ids; then use search_transactions, summarize_transactions and "
    "balance_history; list_statements and read_statement for the text of bank statements; list_payments for "
    "standing orders and transfers sent from MoneyMoney. The user chooses in Quillbrook which accounts agents see; "
    "results say so in account_scope when that is not all of them. Amounts are signed (negative = expense) and "
    "always come with their currency. Dates are YYYY-MM-DD. Names, categories and booking texts are usually "
    "German. ";

constexpr std::string_view sqlSentence =
    "Use sql_query only for questions the other tools cannot answer, after reading quillbrook://schema. ";

constexpr std::string_view closingText =
    "MoneyMoney's data can change during a conversation (new transactions, edits); every result says in "
    "data_as_of which state it reflects, and every call reads the latest state. When the user asks for current "
    "data or says something changed, call the tools again instead of relying on earlier results.";

// Used for any uri other than the schema guide's, and for every read while SQL is not allowed.
protocol::ProtocolError unknownResource(const std::string &uri)
{
    return protocol::ProtocolError::invalidParams("Unknown resource " + quotedInError(uri));
}

// The requested uri as text; a uri of another type is shown as its JSON.
std::string requestedURI(const nlohmann::json &params)
{
    const auto uri = params.find("uri");
    // A missing uri gives the empty string, which never equals schemaURI, so the read fails as
    // unknown.
    if (uri == params.end())
        return {};
    if (uri->is_string())
        return uri->get<std::string>();
    // For example, {"uri": 5} gives "5". The replace handler keeps invalid UTF-8 in a nested
    // string from making dump() throw.
    return uri->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string QuillbrookServer::instructions(bool sqlAllowed)
{
    std::string text;
    // Reserves room for all three texts, so the appends do not reallocate.
    text.reserve(openingText.size() + sqlSentence.size() + closingText.size());
    text.append(openingText);
    if (sqlAllowed)
        text.append(sqlSentence);
    text.append(closingText);
    return text;
}

nlohmann::json QuillbrookServer::schemaResource()
{
    return {
        {"name", "MoneyMoney database schema guide"},
        {"uri", std::string(schemaURI)},
        {"description", "How MoneyMoney's tables fit together and the pitfalls to avoid when using sql_query."},
        {"mimeType", "text/markdown"},
    };
}

protocol::McpServer QuillbrookServer::makeServer(protocol::MessageBudget &budget) const
{
    const Tools tools{database, accessHint, sqlQuery};
    // Read once: the instructions a session starts with stay fixed even when SQL is later allowed
    // or forbidden.
    const bool sqlAtStart = tools.sqlAllowed();
    protocol::ServerCapabilities capabilities;
    capabilities.tools = protocol::ServerCapabilities::Tools{false};
    capabilities.resources = protocol::ServerCapabilities::Resources{false, false};
    protocol::McpServer server(
        protocol::Implementation{std::string(name), std::string(version), std::string(title)}, instructions(sqlAtStart),
        capabilities, budget);

    // Handlers capture tools by value because this local ends with makeServer while the server
    // lives on.
    server.setRequestHandler("tools/list", [tools](const nlohmann::json &) {
        nlohmann::json list = nlohmann::json::array();
        for (auto &definition : tools.enabledDefinitions())
            list.push_back(std::move(definition));
        return nlohmann::json{{"tools", std::move(list)}};
    });

    server.setRequestHandler("tools/call", [tools](const nlohmann::json &params) {
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            throw protocol::ProtocolError::invalidParams("Invalid params: \"name\" must be a string");
        const auto arguments = params.find("arguments");
        // A missing or null "arguments" is passed on as an empty object, so a tool without
        // parameters can be called by name alone.
        if (arguments == params.end() || arguments->is_null())
            return protocol::HandlerResult::encoded(tools.call(name->get<std::string>(), nlohmann::json::object()).encoded());
        if (!arguments->is_object())
            throw protocol::ProtocolError::invalidParams("Invalid params: \"arguments\" must be an object");
        return protocol::HandlerResult::encoded(tools.call(name->get<std::string>(), *arguments).encoded());
    });

    server.setRequestHandler("resources/list", [tools](const nlohmann::json &) {
        nlohmann::json list = nlohmann::json::array();
        // The guide is listed only while SQL is allowed, matching resources/read, which refuses it
        // otherwise.
        if (tools.sqlAllowed())
            list.push_back(schemaResource());
        return nlohmann::json{{"resources", std::move(list)}};
    });

    // The copied shared pointer keeps the database object alive for as long as the handler exists.
    server.setRequestHandler("resources/read", [tools, database = database](const nlohmann::json &params) {
        const std::string uri = requestedURI(params);
        if (!tools.sqlAllowed() || uri != schemaURI)
            throw unknownResource(uri);
        std::optional<std::string> purposeColumn;
        // Both objects live until the handler returns, so they cover the catalog read below. The
        // wait limit is derived from the reply turn's write margin.
        const TurnDeadline databaseWait(Tools::databaseWaitLimit(protocol::ReplyTurn::writeMargin));
        const OperationStop stop(protocol::ReplyTurn::stopToken());
        // A null database or any failure while reading leaves purposeColumn empty, and the guide
        // is written without it.
        try {
            if (database)
                purposeColumn = database->catalog().purposeColumn;
        } catch (...) {
            // The guide is still worth reading without the column's name.
        }
        nlohmann::json content = {
            {"uri", std::string(schemaURI)},
            {"mimeType", "text/markdown"},
            {"text", SchemaGuide::text(purposeColumn)},
        };
        // The single content item repeats the uri and mime type of the listed resource.
        return nlohmann::json{{"contents", nlohmann::json::array({std::move(content)})}};
    });

    return server;
}

std::optional<std::string> QuillbrookServer::run(protocol::Transport &transport) const
{
    // Uses the default, process-wide message budget.
    const protocol::McpServer server = makeServer();
    protocol::CompatibleTransport compatible(transport);
    return server.run(compatible);
}

} // namespace quillbrook::tools
