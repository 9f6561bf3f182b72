#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quillbrook {

// The SQLite authorizer of every snapshot connection. Statements may only read: other kinds of
// statement, pragmas other than schema introspection, the tables holding PINs and certificates
// and a few dangerous functions are refused (the statement fails to compile with SQLITE_AUTH,
// code 23); columns that may hold secrets read as NULL, in the result and in every expression
// (WHERE, ORDER BY, joins) alike.
class AccessPolicy {
public:
    AccessPolicy() = delete;

    static constexpr int allow = 0;  // SQLITE_OK
    static constexpr int deny = 1;   // SQLITE_DENY
    static constexpr int ignore = 2; // SQLITE_IGNORE: the column reads as NULL

    // Installs the authorizer on an open connection.
    static void install(sqlite3 *handle);
    // Installs it for statements written by an agent, until install() again: it also refuses the
    // functions that run inside one SQLite call for as long as their input makes them, where no
    // time budget can stop them, and notes the name of one it refused in `refused`.
    static void installForAgent(sqlite3 *handle, std::string &refused);

    // The b-trees of the denied tables and their indexes in the main database of `handle`: root
    // page and table name. Throws SQLiteError.
    using DeniedTrees = std::map<int, std::string>;
    static DeniedTrees deniedTrees(sqlite3 *handle);
    // The denied table whose b-tree the compiled `statement` opens, however its text reached it:
    // the authorizer sees no column of a USING or NATURAL join and hears of a table only while no
    // column of it is used, so `SELECT count(*) FROM (SELECT NULL AS pin) FULL JOIN pins
    // USING (pin)` passes it. Nothing when none. The statement stays as prepared.
    static std::optional<std::string> deniedTableOpenedBy(sqlite3_stmt *statement, const DeniedTrees &trees);

    // The decision for one SQLite authorizer action code with its first two texts (absent when
    // SQLite passed NULL).
    static int decide(int action, const std::optional<std::string> &text1,
                      const std::optional<std::string> &text2);

    // Whether reading `column` of `table` gives NULL; names in any letter case.
    static bool isHidden(std::string_view table, std::string_view column);

    // The policy's tables; every name in them is lower case.
    static const std::set<std::string, std::less<>> &deniedTables();
    static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> &allowedColumns();
    static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>> &hiddenColumns();
    static const std::set<std::string, std::less<>> &allowedPragmas();
    static const std::set<std::string, std::less<>> &deniedFunctions();
    // Refused to agents alone: full-text MATCH (its set-up of a phrase of many terms runs for minutes).
    static const std::set<std::string, std::less<>> &uninterruptibleFunctions();
};

} // namespace quillbrook
