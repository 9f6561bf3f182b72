// quillbrook-mcp --direct: the MCP server on its own standard streams, spoken to in raw
// JSON-RPC lines.

#include "AgentHarness.h"

#include "database/DatabaseError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "protocol/McpServer.h"
#include "tools/QuillbrookServer.h"
#include "tools/SchemaGuide.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace quillbrook::agenttest {
namespace {

// Collects names in the order of the "tools" array. at() throws if "tools" or a "name" is missing,
// which fails the test instead of reading nothing.
std::vector<std::string> toolNames(const json &list)
{
    std::vector<std::string> names;
    for (const auto &tool : list.at("tools"))
        names.push_back(tool.at("name"));
    return names;
}

// SQL counts as offered exactly when a tool named sql_query is listed.
bool offersSQL(const json &list)
{
    const auto names = toolNames(list);
    return std::find(names.begin(), names.end(), "sql_query") != names.end();
}

TEST(DirectServeTest, InitializeAnswersEachProtocolVersionWithTheServerInformation)
{
    TestWorld world;
    // SQL is allowed, so the instructions expected below are those with SQL offered.
    world.allowSQL(true);
    struct Case {
        std::string requested;
        std::string answered;
    };
    // Listed versions are answered as asked. The unknown "2023-01-01" gets "2025-11-25", the
    // newest of the four.
    const std::vector<Case> cases = {
        {"2025-11-25", "2025-11-25"},
        {"2025-06-18", "2025-06-18"},
        {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"},
        {"2023-01-01", "2025-11-25"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.requested);
        // A fresh server per case, since a session is initialized only once.
        auto mcp = world.startMcp({"--direct"});
        McpSession session(*mcp);
        const json result = session.initialize(test.requested);
        EXPECT_EQ(result.at("protocolVersion"), test.answered);
        EXPECT_EQ(result.at("serverInfo"), (json{{"name", "quillbrook"}, {"version", "1.0"}, {"title", "Quillbrook"}}));
        EXPECT_EQ(result.at("capabilities"),
                  (json{{"tools", {{"listChanged", false}}}, {"resources", {{"subscribe", false}, {"listChanged", false}}}}));
        EXPECT_EQ(result.at("instructions"), tools::QuillbrookServer::instructions(true));
        // Closing the input ends the server. Exit 0 and an empty standard error show that an
        // orderly end prints nothing.
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
        EXPECT_EQ(mcp->readError(), "");
    }
}

TEST(DirectServeTest, ToolsAndTheSchemaGuideFollowTheSQLSettingAndTheNoSQLFlag)
{
    // One world serves all cases. allowSQL changes the stored setting before each server starts.
    TestWorld world;
    struct Case {
        const char *name;
        bool setting;
        std::vector<std::string> arguments;
        bool offered;
    };
    // The last row shows that --no-sql wins over a setting that allows SQL, and that it may come
    // before --direct.
    const std::vector<Case> cases = {
        {"SQL allowed", true, {"--direct"}, true},
        {"SQL not allowed", false, {"--direct"}, false},
        {"--no-sql overrides the setting", true, {"--no-sql", "--direct"}, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        world.allowSQL(test.setting);
        auto mcp = world.startMcp(test.arguments);
        McpSession session(*mcp);
        const json initialized = session.initialize();
        EXPECT_EQ(initialized.at("instructions"), tools::QuillbrookServer::instructions(test.offered));

        const json tools = session.request("tools/list").at("result");
        // The two counts differ only by sql_query, which offersSQL checks on the next line.
        EXPECT_EQ(tools.at("tools").size(), test.offered ? 12u : 11u);
        EXPECT_EQ(offersSQL(tools), test.offered);
        // All tools come in one answer, with no cursor to a further page.
        EXPECT_FALSE(tools.contains("nextCursor"));

        const json resources = session.request("resources/list").at("result");
        if (test.offered)
            EXPECT_EQ(resources.at("resources"), json::array({tools::QuillbrookServer::schemaResource()}));
        else
            EXPECT_EQ(resources.at("resources"), json::array());

        // The guide is read by its uri whether or not it is listed. When it is not listed, the
        // read is JSON-RPC's invalid-params error -32602, naming the uri.
        const json read = session.request("resources/read", {{"uri", "quillbrook://schema"}});
        if (test.offered) {
            // The expected text is what SchemaGuide::text makes of fixtures::kPurposeColumn, the
            // value the sample database is expected to yield.
            const json expected = {{"uri", "quillbrook://schema"},
                                   {"mimeType", "text/markdown"},
                                   {"text", tools::SchemaGuide::text(fixtures::kPurposeColumn)}};
            EXPECT_EQ(read.at("result"), (json{{"contents", json::array({expected})}}));
        } else {
            EXPECT_EQ(read.at("error"), (json{{"code", -32602}, {"message", "Unknown resource quillbrook://schema"}}));
        }
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
    }
}

TEST(DirectServeTest, SettingsChangedDuringASessionApplyAtTheNextRequestButNotToTheInstructions)
{
    TestWorld world;
    auto mcp = world.startMcp({"--direct"});
    McpSession session(*mcp);
    // No allowSQL call came first, so the world starts with SQL not allowed and the instructions
    // match that.
    EXPECT_EQ(session.initialize().at("instructions"), tools::QuillbrookServer::instructions(false));
    EXPECT_FALSE(offersSQL(session.request("tools/list").at("result")));

    // The setting changes while the server runs. The very next tools/list already offers
    // sql_query, and the resource is listed and readable, though the instructions were fixed at
    // initialize.
    world.allowSQL(true);
    EXPECT_TRUE(offersSQL(session.request("tools/list").at("result")));
    EXPECT_EQ(session.request("resources/list").at("result").at("resources").size(), 1u);
    EXPECT_TRUE(session.request("resources/read", {{"uri", "quillbrook://schema"}}).contains("result"));
    // Only the exact uri names the guide.
    for (const std::string uri : {"QUILLBROOK://schema", "quillbrook://schema/", "quillbrook://other"}) {
        EXPECT_EQ(session.request("resources/read", {{"uri", uri}}).at("error").at("message"),
                  "Unknown resource " + uri);
    }
    // A long uri is quoted by its first 256 bytes.
    EXPECT_EQ(session.request("resources/read", {{"uri", "quillbrook://" + std::string(100000, 'x')}})
                  .at("error")
                  .at("message"),
              "Unknown resource quillbrook://" + std::string(256 - 13, 'x') + "\u2026");
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
}

TEST(DirectServeTest, TheSchemaGuideIsServedWithThePlaceholderWhenTheDatabaseCannotBeRead)
{
    TestWorld world;
    world.allowSQL(true);
    // Removing home/Library leaves the server nothing to read the database from, yet the guide is
    // still served, with the text SchemaGuide gives for no value.
    std::filesystem::remove_all(world.folder() / "home" / "Library");
    auto mcp = world.startMcp({"--direct"});
    McpSession session(*mcp);
    session.initialize();
    const json read = session.request("resources/read", {{"uri", "quillbrook://schema"}});
    EXPECT_EQ(read.at("result").at("contents").at(0).at("text"), tools::SchemaGuide::text(std::nullopt));
    // Started with --direct: no access hint after the error.
    const json result = session.callTool("list_accounts");
    EXPECT_TRUE(result.value("isError", false));
    // The hint would follow a blank line, so the text must contain no "\n\n" at all.
    EXPECT_EQ(result.at("content").at(0).at("text").get<std::string>().find("\n\n"), std::string::npos);
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
}

TEST(DirectServeTest, ToolCallsReadTheSampleDatabaseAndFailuresAreToolResults)
{
    TestWorld world;
    auto mcp = world.startMcp({"--direct"});
    McpSession session(*mcp);
    session.initialize();

    const json accounts = session.callTool("list_accounts");
    EXPECT_FALSE(accounts.value("isError", false)) << accounts.dump();
    ASSERT_TRUE(accounts.contains("structuredContent"));
    // The text content carries the same JSON as structuredContent, so a client reading only the
    // text gets the same data.
    EXPECT_EQ(json::parse(accounts.at("content").at(0).at("text").get<std::string>()), accounts.at("structuredContent"));

    // No "arguments" member at all is a call with no arguments.
    const json bare = session.request("tools/call", {{"name", "list_accounts"}}).at("result");
    // Omitting "arguments" gives exactly the same structured result as an empty object.
    EXPECT_EQ(bare.at("structuredContent"), accounts.at("structuredContent"));

    // An unknown tool gives a tool result with isError, one content item and no structuredContent,
    // rather than a JSON-RPC error.
    const json unknown = session.callTool("no_such_tool");
    EXPECT_TRUE(unknown.value("isError", false));
    EXPECT_EQ(unknown.at("content").size(), 1u);
    EXPECT_FALSE(unknown.contains("structuredContent"));

    // SQL is off in this world: the tool is refused as a result, not as a protocol error.
    EXPECT_TRUE(session.callTool("sql_query", {{"sql", "SELECT 1"}}).value("isError", false));
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
}

TEST(DirectServeTest, AWrongPasswordIsAToolResultAndEveryLineOnStandardErrorIsOurs)
{
    TestWorld world;
    world.storePassword("not the password");
    // Serving directly at once, and after looking for the agent in vain (which says so).
    for (const std::vector<std::string> &arguments : {std::vector<std::string>{"--direct"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(arguments.empty() ? "no agent" : "--direct");
        auto mcp = world.startMcp(arguments);
        McpSession session(*mcp);
        session.initialize();
        // Both tools report the failure as a tool result whose text starts with DatabaseError's
        // own description of a wrong password.
        for (const char *tool : {"database_status", "list_accounts"}) {
            const json result = session.callTool(tool);
            EXPECT_TRUE(result.value("isError", false));
            EXPECT_TRUE(result.at("content").at(0).at("text").get<std::string>().starts_with(
                DatabaseError::wrongPassword().description()))
                << result.dump();
        }
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
        // Standard error may hold lines, such as the note when no agent is found, but each one
        // must carry the "quillbrook-mcp: " prefix. An empty standard error passes.
        std::istringstream errors(mcp->readError());
        for (std::string line; std::getline(errors, line);)
            EXPECT_TRUE(line.starts_with("quillbrook-mcp: ")) << line;
    }
}

TEST(DirectServeTest, BadLinesAreAnsweredAndTheSessionGoesOn)
{
    TestWorld world;
    auto mcp = world.startMcp({"--direct"});
    McpSession session(*mcp);
    session.initialize();

    // The cut-off request has no readable id, so the answer is read from the raw output rather
    // than through session.request. -32700 is JSON-RPC's parse error.
    mcp->writeLine("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":");
    EXPECT_EQ(json::parse(*mcp->readLine()).at("error").at("code"), -32700);
    // "[]" parses but is not a single request object, so the answer is -32600, invalid request.
    mcp->writeLine("[]");
    EXPECT_EQ(json::parse(*mcp->readLine()).at("error").at("code"), -32600);
    // -32601 for a method that does not exist, and -32602 when the tool name is a number instead
    // of a string. Both still get an answer.
    EXPECT_EQ(session.request("no/such/method").at("error").at("code"), -32601);
    EXPECT_EQ(session.request("tools/call", {{"name", 7}}).at("error").at("code"), -32602);

    // A line of several megabytes is read whole and answered.
    const std::string padding(6 * 1024 * 1024, 'x');
    const json big = session.request("ping", {{"padding", padding}});
    EXPECT_EQ(big.at("result"), json::object());
    // A 3,145,728-byte search text goes through a tool call and comes back as one content item.
    const json search = session.callTool("search_transactions", {{"text", padding.substr(0, 3 * 1024 * 1024)}});
    EXPECT_EQ(search.at("content").size(), 1u);

    // A last plain ping shows the session outlived everything above.
    EXPECT_EQ(session.request("ping").at("result"), json::object());
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    EXPECT_EQ(mcp->readError(), "");
}

// A settings file the programs cannot use is never taken for "nothing shared": every tool but
// database_status names the file and what is wrong with it, database_status answers as always, and
// a FIFO in the file's place holds up nothing, initialize included. The file is left as it was.
TEST(DirectServeTest, ASettingsFileThatCannotBeUsedIsNamedByEveryToolButDatabaseStatus)
{
    TestWorld world;
    const std::filesystem::path file = world.folder() / "config" / "io.corvantis.quillbrook.json";
    struct Case {
        const char *name;
        std::function<void()> make;
        std::string problem;
    };
    // write returns a setup action. text is copied into it because the argument is gone once write
    // returns, while file is captured by reference and outlives the cases.
    const auto write = [&](const std::string &text) { return [&, text] { std::ofstream(file) << text; }; };
    const std::string secret = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";
    const std::vector<Case> cases = {
        {"JSON cut short", write(R"({"shared_accounts":["A"],"sql_queries":true,"all_accounts": tru)"),
         "it is not valid JSON (parse error at line 1, column 64"},
        {"a text for a flag", write(R"({"sql_queries": true, "all_accounts": "yes"})"),
         "\"all_accounts\" must be true or false, but it is a string"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file"},
        // Whatever the file links to, no agent reads any of it in the error.
        {"a link to a key file",
         [&] {
             std::ofstream(world.folder() / "credentials") << "\"aws_secret_access_key=" << secret << "\nregion=eu\n";
             std::filesystem::create_symlink(world.folder() / "credentials", file);
         },
         "it is not valid JSON (parse error at line 2, column 0: syntax error while parsing value - invalid string: "
         "control character U+000A (LF) must be escaped to \\u000A or \\n). Fix the file"},
    };
    // Every tool but database_status, sql_query included though it is not offered, must give the
    // settings error. The two tools that name a record are given id 1.
    const std::vector<std::pair<std::string, json>> calls = {
        {"list_accounts", json::object()},
        {"list_categories", json::object()},
        {"search_transactions", json::object()},
        {"get_transactions", {{"ids", {1}}}},
        {"summarize_transactions", json::object()},
        {"balance_history", json::object()},
        {"list_securities", json::object()},
        {"list_statements", json::object()},
        {"list_payments", json::object()},
        {"read_statement", {{"id", 1}}},
        {"sql_query", {{"sql", "SELECT 1"}}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from no file. remove deletes a link itself, not the file it points to.
        std::filesystem::remove(file);
        test.make();
        // status follows a link, so for the link case this records the target's type. The check
        // after the session shows the path still holds the same kind of file.
        const auto before = std::filesystem::status(file).type();

        auto mcp = world.startMcp({"--direct"});
        McpSession session(*mcp);
        // An unusable file is read as SQL not allowed: the instructions and tool list are the ones
        // without SQL.
        EXPECT_EQ(session.initialize().at("instructions"), tools::QuillbrookServer::instructions(false));
        EXPECT_FALSE(offersSQL(session.request("tools/list").at("result")));
        for (const auto &[tool, arguments] : calls) {
            SCOPED_TRACE(tool);
            const json result = session.callTool(tool, arguments);
            EXPECT_TRUE(result.value("isError", false));
            const std::string text = result.at("content").at(0).at("text");
            EXPECT_TRUE(text.starts_with("Quillbrook's settings file " + file.string() + " cannot be used: " +
                                         test.problem))
                << text;
            // Every message ends with the same advice, so the problem text sits between the fixed
            // start and this end.
            EXPECT_TRUE(text.ends_with(". Fix the file, or remove it to start again with no account shared.")) << text;
            // Neither the key's name nor the first four characters of the secret may appear, in
            // any case.
            EXPECT_EQ(text.find("aws_secret"), std::string::npos) << text;
            EXPECT_EQ(text.find(secret.substr(0, 4)), std::string::npos) << text;
        }
        // database_status is the one tool not held back. It answers normally, reporting the sample
        // database's user_version.
        const json status = session.callTool("database_status");
        EXPECT_FALSE(status.value("isError", false)) << status.dump();
        EXPECT_EQ(status.at("structuredContent").at("user_version"), 220);
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
        EXPECT_EQ(std::filesystem::status(file).type(), before);
    }
    // The texts written by hand are still there, byte for byte.
    std::filesystem::remove(file);
    // The returned action is called at once. The cut-short text must read back unchanged after a
    // tool call has read the file.
    write(R"({"shared_accounts":["A"],"sql_queries":true,"all_accounts": tru)")();
    auto mcp = world.startMcp({"--direct"});
    McpSession session(*mcp);
    session.initialize();
    session.callTool("list_accounts");
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    std::ifstream stream(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}),
              R"({"shared_accounts":["A"],"sql_queries":true,"all_accounts": tru)");
}

TEST(DirectServeTest, ClosingTheInputRightAfterInitializeEndsTheProgramNormally)
{
    TestWorld world;
    auto mcp = world.startMcp({"--direct"});
    // The request is written and the input closed before any answer is read, so the server meets
    // end of input with a request still unanswered.
    mcp->writeLine(json{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "initialize"},
                        {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                                    {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}}
                       .dump());
    mcp->closeInput();
    // The answer still comes, then end of output, then exit 0: the request is answered before the
    // server stops.
    EXPECT_TRUE(json::parse(*mcp->readLine()).contains("result"));
    EXPECT_EQ(mcp->readLine(), std::nullopt);
    EXPECT_EQ(mcp->exitCode(), 0);
}

TEST(DirectServeTest, AnInputThatCannotBeReadEndsTheProgramWithItsErrorAndStatusOne)
{
    TestWorld world;
    // With no input pipe and closeInput set, the program must meet an input it cannot read and
    // stop on its own. No request is ever written.
    Process::Options options;
    options.arguments = {mcpProgram(), "--direct"};
    options.environment = world.environment();
    options.pipeInput = false;
    options.closeInput = true;
    Process mcp(options);
    // Status 1 marks this failure, unlike the 0 of an orderly end of input in the tests above.
    EXPECT_EQ(mcp.exitCode(), 1);
    EXPECT_TRUE(mcp.readError().starts_with("quillbrook-mcp: The input cannot be read"));
}

} // namespace
} // namespace quillbrook::agenttest
