#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct sqlite3;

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
};

} // namespace quillbrook
