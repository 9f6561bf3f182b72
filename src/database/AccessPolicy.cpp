#include "database/AccessPolicy.h"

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

// A NULL from SQLite stays absent, so decide can tell it apart from empty text; other text goes
// through platform::repairedUTF8 before it is compared.
std::optional<std::string> optionalText(const char *text)
{
    if (!text)
        return std::nullopt;
    return platform::repairedUTF8(text);
}

int authorize(void *, int action, const char *text1, const char *text2, const char *, const char *)
{
    // Nothing may unwind into SQLite; a failure to decide refuses.
    try {
        return AccessPolicy::decide(action, optionalText(text1), optionalText(text2));
    } catch (...) {
        return SQLITE_DENY;
    }
}

} // namespace

const NameSet &AccessPolicy::deniedTables()
{
    // Function-local statics: each table is built once on first use, and C++ makes that first
    // initialization thread-safe.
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

void AccessPolicy::install(sqlite3 *handle)
{
    sqlite3_set_authorizer(handle, authorize, nullptr);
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
        // For SQLITE_FUNCTION, SQLite passes the function's name as the second text, so text1
        // plays no part here.
        return deniedFunctions().contains(lowered(text2.value_or(std::string()))) ? deny : allow;
    default:
        return deny;
    }
}

bool AccessPolicy::isHidden(std::string_view table, std::string_view column)
{
    const std::string tableName = lowered(table);
    const std::string columnName = lowered(column);
    // A table in allowedColumns is an allow-list, where any column not named reads as NULL:
    // isHidden("BANKS", "Name") is false, but ("banks", "user") is true. hiddenColumns names only
    // the columns to hide, and tables in neither map hide nothing.
    if (const auto allowed = allowedColumns().find(tableName); allowed != allowedColumns().end())
        return !allowed->second.contains(columnName);
    if (const auto hidden = hiddenColumns().find(tableName); hidden != hiddenColumns().end())
        return hidden->second.contains(columnName);
    return false;
}

} // namespace quillbrook
