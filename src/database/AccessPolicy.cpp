#include "database/AccessPolicy.h"

#include "database/SQLiteError.h"
#include "platform/LocalizedCollator.h"

#include <sqlite3.h>

namespace quillbrook {

namespace {

using NameSet = std::set<std::string, std::less<>>;
using ColumnMap = std::map<std::string, NameSet, std::less<>>;

// SQLite matches identifiers without regard to ASCII case only, so ASCII folding is exact.
std::string lowered(std::string_view text)
{
    std::string result(text);
    for (char &c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::optional<std::string> optionalText(const char *text)
{
    if (!text)
        return std::nullopt;
    return platform::repairedUTF8(text);
}

int authorize(void *agentRefusal, int action, const char *text1, const char *text2, const char *, const char *)
{
    // Nothing may unwind into SQLite; a failure to decide refuses.
    try {
        if (agentRefusal && action == SQLITE_FUNCTION && text2) {
            const std::string name = lowered(text2);
            if (AccessPolicy::uninterruptibleFunctions().contains(name)) {
                *static_cast<std::string *>(agentRefusal) = name;
                return SQLITE_DENY;
            }
        }
        return AccessPolicy::decide(action, optionalText(text1), optionalText(text2));
    } catch (...) {
        return SQLITE_DENY;
    }
}

} // namespace

const NameSet &AccessPolicy::deniedTables()
{
    static const NameSet names{"pins", "certificates"};
    return names;
}

const ColumnMap &AccessPolicy::allowedColumns()
{
    static const ColumnMap columns{
        {"banks", {"rowid", "country", "bankcode", "name", "server", "protocol"}},
        {"config", {"name"}},
    };
    return columns;
}

const ColumnMap &AccessPolicy::hiddenColumns()
{
    static const ColumnMap columns{{"accounts", {"cred"}}};
    return columns;
}

const NameSet &AccessPolicy::allowedPragmas()
{
    static const NameSet names{"table_info",  "table_xinfo",      "table_list",     "index_list",   "index_info",
                               "index_xinfo", "foreign_key_list", "collation_list", "function_list"};
    return names;
}

const NameSet &AccessPolicy::deniedFunctions()
{
    static const NameSet names{"load_extension", "fts3_tokenizer", "sqlcipher_export", "readfile", "writefile"};
    return names;
}

const NameSet &AccessPolicy::uninterruptibleFunctions()
{
    static const NameSet names{"match"};
    return names;
}

AccessPolicy::DeniedTrees AccessPolicy::deniedTrees(sqlite3 *handle)
{
    sqlite3_stmt *statement = nullptr;
    if (const int prepared = sqlite3_prepare_v2(
            handle, "SELECT rootpage, tbl_name FROM main.sqlite_schema WHERE rootpage > 0", -1, &statement, nullptr);
        prepared != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw SQLiteError(prepared, sqlite3_errmsg(handle));
    }
    DeniedTrees trees;
    int stepped;
    while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        const std::string table = lowered(name ? name : "");
        if (deniedTables().contains(table))
            trees.emplace(sqlite3_column_int(statement, 0), table);
    }
    sqlite3_finalize(statement);
    if (stepped != SQLITE_DONE)
        throw SQLiteError(stepped, sqlite3_errmsg(handle));
    return trees;
}

std::optional<std::string> AccessPolicy::deniedTableOpenedBy(sqlite3_stmt *statement, const DeniedTrees &trees)
{
    if (trees.empty() || sqlite3_stmt_isexplain(statement) != 0)
        return std::nullopt;
    // The program as EXPLAIN lists it: addr, opcode, p1, p2 (root page), p3 (database, 0: main), ...
    if (sqlite3_stmt_explain(statement, 1) != SQLITE_OK)
        return trees.begin()->second; // what cannot be looked at is refused
    std::optional<std::string> found;
    while (!found && sqlite3_step(statement) == SQLITE_ROW) {
        const auto *opcode = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        const std::string_view name = opcode ? opcode : "";
        if ((name == "OpenRead" || name == "ReopenIdx") && sqlite3_column_int(statement, 4) == 0) {
            if (const auto tree = trees.find(sqlite3_column_int(statement, 3)); tree != trees.end())
                found = tree->second;
        }
    }
    sqlite3_reset(statement);
    sqlite3_stmt_explain(statement, 0);
    return found;
}

void AccessPolicy::install(sqlite3 *handle)
{
    sqlite3_set_authorizer(handle, authorize, nullptr);
}

void AccessPolicy::installForAgent(sqlite3 *handle, std::string &refused)
{
    sqlite3_set_authorizer(handle, authorize, &refused);
}

int AccessPolicy::decide(int action, const std::optional<std::string> &text1, const std::optional<std::string> &text2)
{
    const std::string first = lowered(text1.value_or(std::string()));
    switch (action) {
    case SQLITE_PRAGMA:
        return allowedPragmas().contains(first) ? allow : deny;
    case SQLITE_READ:
        if (deniedTables().contains(first))
            return deny;
        if (text2 && isHidden(first, *text2))
            return ignore;
        return allow;
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return allow;
    case SQLITE_FUNCTION:
        return deniedFunctions().contains(lowered(text2.value_or(std::string()))) ? deny : allow;
    default:
        return deny;
    }
}

bool AccessPolicy::isHidden(std::string_view table, std::string_view column)
{
    const std::string tableName = lowered(table);
    const std::string columnName = lowered(column);
    if (const auto allowed = allowedColumns().find(tableName); allowed != allowedColumns().end())
        return !allowed->second.contains(columnName);
    if (const auto hidden = hiddenColumns().find(tableName); hidden != hiddenColumns().end())
        return hidden->second.contains(columnName);
    return false;
}

} // namespace quillbrook
