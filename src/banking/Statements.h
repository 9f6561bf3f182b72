#pragma once

#include "database/Day.h"
#include "database/SQLValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Bank statements and other documents that MoneyMoney keeps as PDF files in its Statements
// folder. The operations, MoneyMoneyDatabase::statements and MoneyMoneyDatabase::statementText,
// are declared in MoneyMoneyDatabase.h and defined in Statements.cpp; statementText throws
// StatementError (StatementError.h).
namespace quillbrook {

struct Catalog;

// One row of MoneyMoney's statements table.
struct Statement {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    // The account's name when the catalog knows the account.
    std::optional<std::string> account = {};
    // s.name; empty when it is not a non-empty text.
    std::string title = {};
    // The UTC day of s.created_tsp.
    Day date = {};
    // s.number and s.year when they are non-empty texts (an integer is not converted).
    std::optional<std::string> number = {};
    std::optional<std::string> year = {};
    // The PDF's absolute path below the Statements folder, "." and ".." removed, symbolic links
    // kept. A row may climb out of the folder; only statementText checks that.
    std::string path = {};
    // Something exists at `path` (links followed) at the time of the read.
    bool fileExists = false;

    bool operator==(const Statement &) const = default;
};

// One page of the statement list.
struct StatementPage {
    // Every matching statement, not only this page's.
    std::int64_t total = 0;
    // The offset asked for.
    std::int64_t offset = 0;
    // Newest creation time first, equal times by descending id.
    std::vector<Statement> statements = {};
    bool hasMore = false;

    bool operator==(const StatementPage &) const = default;
};

// The text of a statement's PDF, a range of whole pages within a character budget.
struct StatementText {
    struct Page {
        // Counted from 1.
        int page = 0;
        // Trimmed of white space and line breaks; absent when the page has no text.
        std::optional<std::string> text = {};

        bool operator==(const Page &) const = default;
    };

    std::int64_t id = 0;
    std::int64_t accountId = 0;
    std::optional<std::string> account = {};
    std::string title = {};
    Day date = {};
    int pageCount = 0;
    // Ascending page numbers.
    std::vector<Page> pages = {};
    // The first page of the requested range left out because the budget was used up.
    std::optional<int> nextPage = {};

    bool operator==(const StatementText &) const = default;
};

// The statements the list and the text read, and how a row becomes a Statement.
namespace StatementColumns {

// The columns both reads select, in the order statement() reads them.
inline constexpr const char *list = "s.rowid, s.account_key, s.name, s.created_tsp, s.number, s.year, s.directory, "
                                    "s.filename";
inline constexpr std::size_t count = 8;

// `statementsDirectory` (made absolute) with the directory and the file name appended as
// components (a value that is not a non-empty text adds none; a leading "/" does not start
// over at the root), then "." and ".." and redundant separators removed lexically.
std::string path(const std::filesystem::path &statementsDirectory, const SQLValue &directory,
                 const SQLValue &filename);

// A row of `list`; looks at the file system for fileExists. Throws std::invalid_argument for a
// row of fewer than `count` values (a fault of the statement, never of the data).
Statement statement(const std::vector<SQLValue> &row, const Catalog &catalog,
                    const std::filesystem::path &statementsDirectory);

} // namespace StatementColumns

// The count and page statements of a statement list, for the shared accounts of `catalog`.
// Throws ResolutionError for an account reference that matches nothing.
struct StatementQuery {
    StatementQuery(const Catalog &catalog, const std::vector<std::string> &accounts, std::optional<Day> from,
                   std::optional<Day> to, const std::optional<std::string> &text);

    // "SELECT count(*) FROM statements s ..." with `arguments`.
    std::string count;
    // "SELECT <list> ... LIMIT ? OFFSET ?" with `arguments`, then limit and offset.
    std::string page;
    std::vector<SQLValue> arguments;

    std::vector<SQLValue> pageArguments(std::int64_t limit, std::int64_t offset) const;
};

} // namespace quillbrook
