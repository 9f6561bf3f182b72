/*
 * Checks the tool catalogue that Tools::definitions() builds once: its twelve entries against a
 * golden file, their fixed order and unique names, each entry's members and output schema, the
 * shapes of its argument schemas, its enumerations and its description texts. The helpers namesOf,
 * tool and property all read that one shared list. SwitchedTools replaces the SQL switch with
 * scripted answers, so the tests can watch enabledDefinitions() ask the switch once per call and
 * drop sql_query whenever the answer is false.
 */
#include "tools/OutputSchema.h"
#include "tools/Tools.h"

#include "Golden.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook::tools {
namespace {

using nlohmann::json;

// The expected order of the catalogue. sql_query comes last, so the list without SQL is this list
// minus its final element, which the tests build with end() - 1.
const std::vector<std::string> toolNames = {
    "database_status",  "list_accounts",   "list_categories", "search_transactions",
    "get_transactions", "summarize_transactions", "balance_history", "list_securities",
    "list_statements",  "list_payments",   "read_statement",  "sql_query",
};

// Collects each definition's "name" in list order; at() throws on an entry that has no name.
std::vector<std::string> namesOf(const std::vector<json> &tools)
{
    std::vector<std::string> names;
    for (const json &tool : tools)
        names.push_back(tool.at("name").get<std::string>());
    return names;
}

// Searches the shared list in order and returns a reference into it; an unknown name throws
// std::out_of_range, so a test that looks up a missing tool errors out instead of comparing
// against nothing.
const json &tool(const std::string &name)
{
    for (const json &definition : Tools::definitions())
        if (definition.at("name") == name)
            return definition;
    throw std::out_of_range("no tool " + name);
}

// Each at() throws when its key is absent, so asking for an argument that a tool does not declare
// fails the test.
const json &property(const std::string &toolName, const std::string &argument)
{
    return tool(toolName).at("inputSchema").at("properties").at(argument);
}

// A Tools value whose SQL switch answers from `answers` in turn and counts how often it is asked.
struct SwitchedTools {
    // The scripted switch answers, consumed one per call in order.
    std::vector<bool> answers;
    // Indexes answers; at() throws once the switch is asked more often than answers holds, so any
    // extra call fails the test.
    int asked = 0;
    Tools tools;

    // The lambda captures this, so the object must stay where it was built: a copy or move would
    // leave tools.sqlQuery reading the old object's members.
    explicit SwitchedTools(std::vector<bool> switchAnswers) : answers(std::move(switchAnswers))
    {
        tools.sqlQuery = [this] { return answers.at(asked++); };
    }
};

TEST(ToolCatalogueTest, DefinitionsMatchTheGoldenFile)
{
    // Sorted keys, unescaped UTF-8 and a final line break: the file diffs well.
    const json all(Tools::definitions());
    test::expectMatchesGolden(all.dump(2) + "\n", "tool-definitions.json");
}

TEST(ToolCatalogueTest, ListsTheTwelveToolsInTheirFixedOrderWithUniqueNames)
{
    const std::vector<std::string> names = namesOf(Tools::definitions());
    EXPECT_EQ(names, toolNames);
    // The set's size equals the vector's only when no name repeats.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    // Built once: every reader sees the same list.
    EXPECT_EQ(&Tools::definitions(), &Tools::definitions());
}

TEST(ToolCatalogueTest, EnabledDefinitionsFollowTheSqlSwitchAtEveryCall)
{
    // The three answers drive the three calls below: true gives all twelve tools, false gives
    // eleven, true gives twelve again, and asked counts 1, 2, 3.
    SwitchedTools switched({true, false, true});

    const std::vector<json> allowed = switched.tools.enabledDefinitions();
    EXPECT_EQ(switched.asked, 1);
    EXPECT_EQ(allowed, Tools::definitions());

    const std::vector<json> refused = switched.tools.enabledDefinitions();
    EXPECT_EQ(switched.asked, 2);
    std::vector<std::string> withoutSql(toolNames.begin(), toolNames.end() - 1);
    EXPECT_EQ(namesOf(refused), withoutSql);
    // Leaving out SQL changes nothing else: each of the eleven kept entries equals the full list's
    // entry at the same index.
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(refused[i], Tools::definitions()[i]);
    EXPECT_EQ(Tools::definitions().size(), 12u);

    EXPECT_EQ(switched.tools.enabledDefinitions().size(), 12u);
    EXPECT_EQ(switched.asked, 3);
}

TEST(ToolCatalogueTest, EnabledDefinitionsWithoutASwitchLeaveSqlOut)
{
    // A default Tools has no switch, and a missing switch counts as off.
    const Tools tools;
    EXPECT_EQ(namesOf(tools.enabledDefinitions()), std::vector<std::string>(toolNames.begin(), toolNames.end() - 1));
}

TEST(ToolCatalogueTest, EveryDefinitionCarriesTheSameMembersAndItsOutputSchema)
{
    // Listed in the same order as the definitions, so index i pairs each tool with its own output
    // schema.
    const std::vector<const json *> outputSchemas = {
        &OutputSchema::databaseStatus(),  &OutputSchema::accountList(),
        &OutputSchema::categoryList(),    &OutputSchema::transactionPage(),
        &OutputSchema::transactionDetailsList(), &OutputSchema::summary(),
        &OutputSchema::balanceHistory(),  &OutputSchema::securityList(),
        &OutputSchema::statementPage(),   &OutputSchema::paymentPage(),
        &OutputSchema::statementText(),   &OutputSchema::queryResult(),
    };
    const std::set<std::string> members = {"annotations", "description", "inputSchema", "name", "outputSchema", "title"};
    // Every tool must be marked read-only and closed-world, exactly these two hints and nothing
    // more.
    const json annotations = {{"readOnlyHint", true}, {"openWorldHint", false}};

    const std::vector<json> &tools = Tools::definitions();
    // ASSERT rather than EXPECT, because the loop below indexes outputSchemas by the tools' index
    // and must not run past its end.
    ASSERT_EQ(tools.size(), outputSchemas.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const json &definition = tools[i];
        SCOPED_TRACE(definition.at("name").get<std::string>());
        std::set<std::string> keys;
        for (const auto &[key, value] : definition.items())
            keys.insert(key);
        EXPECT_EQ(keys, members);
        EXPECT_TRUE(definition.at("title").is_string() && !definition.at("title").empty());
        EXPECT_TRUE(definition.at("description").is_string() && !definition.at("description").empty());
        EXPECT_EQ(definition.at("annotations"), annotations);
        EXPECT_EQ(definition.at("outputSchema"), *outputSchemas[i]);
    }
}

// Every argument schema is one of the few shapes clients understand; defaults and limits live in
// the descriptions, never in schema keywords.
void expectPlainPropertySchema(const json &schema)
{
    // Any other keyword, such as a default, minimum or pattern, fails the check.
    static const std::set<std::string> allowed = {"type", "items", "enum", "format", "description"};
    ASSERT_TRUE(schema.is_object());
    for (const auto &[key, value] : schema.items()) {
        EXPECT_TRUE(allowed.count(key)) << "keyword " << key;
        // An array's item schema is held to the same keywords, recursively.
        if (key == "items")
            expectPlainPropertySchema(value);
    }
}

TEST(ToolCatalogueTest, InputSchemasAreObjectSchemasWithPlainArguments)
{
    // Only these three tools declare "required", so their schema has three members (type,
    // properties, required) and every other tool's has two.
    const std::map<std::string, json> required = {
        {"get_transactions", json::array({"ids"})},
        {"read_statement", json::array({"id"})},
        {"sql_query", json::array({"sql"})},
    };
    for (const json &definition : Tools::definitions()) {
        const std::string name = definition.at("name");
        SCOPED_TRACE(name);
        const json &schema = definition.at("inputSchema");
        EXPECT_EQ(schema.at("type"), "object");
        ASSERT_TRUE(schema.at("properties").is_object());
        if (required.count(name)) {
            EXPECT_EQ(schema.size(), 3u);
            EXPECT_EQ(schema.at("required"), required.at(name));
        } else {
            EXPECT_EQ(schema.size(), 2u);
        }
        for (const auto &[argument, property] : schema.at("properties").items()) {
            SCOPED_TRACE(argument);
            expectPlainPropertySchema(property);
            EXPECT_TRUE(property.at("description").is_string());
            // A "format" may appear only as a date on a string, and its description must end with
            // the format hint that the check spells out.
            if (property.contains("format")) {
                EXPECT_EQ(property.at("format"), "date");
                EXPECT_EQ(property.at("type"), "string");
                const std::string description = property.at("description");
                EXPECT_TRUE(description.ends_with(". Format YYYY-MM-DD.")) << description;
            }
        }
    }
    // database_status takes no arguments: its properties are an empty object.
    EXPECT_EQ(tool("database_status").at("inputSchema").at("properties"), json::object());
}

TEST(ToolCatalogueTest, ArgumentsAreListedPerTool)
{
    // The thirteen filter arguments shared by search_transactions and summarize_transactions.
    const std::vector<std::string> filter = {"accounts", "categories", "exclude_categories", "from", "to",
                                             "min_amount", "max_amount", "currency", "text", "counterparty",
                                             "counterparty_account", "booked", "checked"};
    // Adds the shared filter to a tool's own arguments; the set would absorb any name that appears
    // in both.
    const auto withFilter = [&](std::vector<std::string> own) {
        own.insert(own.end(), filter.begin(), filter.end());
        return std::set<std::string>(own.begin(), own.end());
    };
    const std::map<std::string, std::set<std::string>> arguments = {
        {"database_status", {}},
        {"list_accounts", {"details"}},
        {"list_categories", {"details"}},
        {"search_transactions", withFilter({"sort", "limit", "offset"})},
        {"get_transactions", {"ids"}},
        {"summarize_transactions", withFilter({"group_by", "category_level", "limit"})},
        {"balance_history", {"accounts", "from", "to", "interval"}},
        {"list_securities", {"accounts", "include_sold"}},
        {"list_statements", {"accounts", "from", "to", "text", "limit", "offset"}},
        {"list_payments", {"types", "accounts", "from", "to", "text", "details", "limit", "offset"}},
        {"read_statement", {"id", "from_page", "to_page"}},
        {"sql_query", {"sql", "parameters", "limit"}},
    };
    for (const auto &[name, expected] : arguments) {
        std::set<std::string> actual;
        for (const auto &[argument, schema] : tool(name).at("inputSchema").at("properties").items())
            actual.insert(argument);
        EXPECT_EQ(actual, expected) << name;
    }
    // 3 own arguments plus 13 filter arguments give 16, which proves the own names do not overlap
    // the filter names.
    EXPECT_EQ(withFilter({"sort", "limit", "offset"}).size(), 16u);

    // The two filtering tools describe the shared filter identically.
    for (const std::string &argument : filter)
        EXPECT_EQ(property("search_transactions", argument), property("summarize_transactions", argument)) << argument;
}

TEST(ToolCatalogueTest, ChoicesListTheEnumerationValuesInOrder)
{
    struct Case {
        std::string tool;
        std::string argument;
        bool list;
        json values;
    };
    // list=true means an array whose items are enumerated strings, with no enum on the array
    // itself; false means a plain string with an enum. The json arrays compare in order, so the
    // listed order is checked too.
    const std::vector<Case> cases = {
        {"search_transactions", "sort", false, {"date_desc", "date_asc", "amount_asc", "amount_desc"}},
        {"balance_history", "interval", false, {"day", "week", "month", "quarter", "year"}},
        {"summarize_transactions", "group_by", true,
         {"category", "month", "quarter", "year", "week", "day", "account", "counterparty"}},
        {"list_payments", "types", true, {"transfer", "batch_transfer", "foreign_transfer", "standing_order", "template"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool + " " + c.argument);
        const json &schema = property(c.tool, c.argument);
        if (c.list) {
            EXPECT_EQ(schema.at("type"), "array");
            EXPECT_FALSE(schema.contains("enum"));
            EXPECT_EQ(schema.at("items"), (json{{"type", "string"}, {"enum", c.values}}));
        } else {
            EXPECT_EQ(schema.at("type"), "string");
            EXPECT_EQ(schema.at("enum"), c.values);
        }
    }
    // ids are items of type integer.
    EXPECT_EQ(property("get_transactions", "ids").at("items"), (json{{"type", "integer"}}));
    // A type given as an array: each parameter may be a string, a number or null.
    EXPECT_EQ(property("sql_query", "parameters").at("items"), (json{{"type", {"string", "number", "null"}}}));
}

TEST(ToolCatalogueTest, TextsKeepTheirNumbersAndCharacters)
{
    struct Case {
        std::string tool;
        std::string argument; // empty: the tool's own description
        std::string contained;
    };
    const std::vector<Case> cases = {
        {"get_transactions", "ids", "Transaction ids (max. 500)."},
        {"sql_query", "", "and returns at most 500 rows. Prefer the other tools;"},
        {"sql_query", "limit", "Maximum number of rows (default and maximum 500)."},
        {"list_categories", "", "e.g. \"Ausgaben\\Lebensmittel\") and"},
        {"search_transactions", "categories", "below it. \"\" selects uncategorized transactions."},
        {"search_transactions", "checked", "MoneyMoney's checkmark \u201eerledigt\u201c/\u201eunerledigt\u201c: true"},
        {"search_transactions", "from", "First booking date (inclusive). Format YYYY-MM-DD."},
        {"search_transactions", "", "Finds transactions (Ums\u00e4tze) with"},
        {"list_accounts", "", "(\"Das Konto wurde aufgel\u00f6st\")"},
        {"list_payments", "", "standing orders (Dauerauftr\u00e4ge) with"},
        {"balance_history", "from", "First date. Default: one year before `to`. Format YYYY-MM-DD."},
    };
    for (const Case &c : cases) {
        // An empty argument selects the tool's own description instead of an argument's.
        const json &owner = c.argument.empty() ? tool(c.tool) : property(c.tool, c.argument);
        const std::string text = owner.at("description");
        EXPECT_NE(text.find(c.contained), std::string::npos) << c.tool << " " << c.argument << ": " << text;
    }
    // The exact texts that carry an inserted number.
    EXPECT_EQ(property("get_transactions", "ids").at("description"), "Transaction ids (max. 500).");
    EXPECT_EQ(property("sql_query", "limit").at("description"), "Maximum number of rows (default and maximum 500).");
    // One backslash in the text, escaped as two on the wire.
    EXPECT_NE(tool("list_categories").dump().find(R"(Ausgaben\\Lebensmittel)"), std::string::npos);
}

} // namespace
} // namespace quillbrook::tools
