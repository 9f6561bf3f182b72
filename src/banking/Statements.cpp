#include "banking/Statements.h"

#include "banking/Catalog.h"
#include "banking/SearchText.h"
#include "banking/StatementError.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/OperationStop.h"
#include "database/SQLiteConnection.h"
#include "platform/PdfDocument.h"
#include "platform/UnicodeText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace quillbrook {

namespace {

namespace fs = std::filesystem;

// Row positions of StatementColumns::list.
enum Position : std::size_t {
    rowid = 0,
    accountKey = 1,
    name = 2,
    createdTimestamp = 3,
    number = 4,
    year = 5,
    directory = 6,
    filename = 7,
};

// `path` (absolute, lexically normal) with its symbolic links resolved as far as it exists: the
// longest leading part that exists is resolved and the missing rest, which can hold no links,
// is appended. Resolving only whole paths would leave the path of a missing file unresolved,
// and below a Statements folder that is itself a link it would then seem to lie outside the
// folder. A path that cannot be resolved for another reason (no permission, a loop) stays as
// it is.
std::string resolvedPath(const std::string &path)
{
    fs::path existing = path;
    std::vector<fs::path> missing;
    while (true) {
        if (char *resolved = ::realpath(existing.c_str(), nullptr)) {
            fs::path result(resolved);
            std::free(resolved);
            for (auto component = missing.rbegin(); component != missing.rend(); ++component)
                result /= *component;
            return result.string();
        }
        if ((errno != ENOENT && errno != ENOTDIR) || !existing.has_relative_path())
            return path;
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
}

bool fileExists(const std::string &path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// The pages from `first` to `last` (1-based, within the document) while the running sum of their
// characters stays within `maxCharacters`; the first page is always taken whole.
void readPages(const platform::PdfDocument &document, int first, int last, int maxCharacters, StatementText &result)
{
    std::int64_t used = 0;
    for (int page = first;; ++page) {
        std::optional<std::string> text = document.pageText(page - 1);
        std::int64_t length = 0;
        if (text) {
            const std::string_view trimmed = platform::trimmedWhitespaceAndNewlines(*text);
            if (trimmed.empty()) {
                text.reset();
            } else {
                length = platform::characterCount(trimmed);
                text = std::string(trimmed);
            }
        }
        used += length;
        if (used > maxCharacters && !result.pages.empty()) {
            result.nextPage = page;
            return;
        }
        result.pages.push_back({page, std::move(text)});
        if (page >= last)
            return;
    }
}

} // namespace

// ---- rows and records ------------------------------------------------------------------------

std::string StatementColumns::path(const fs::path &statementsDirectory, const SQLValue &directory,
                                   const SQLValue &filename)
{
    // Appended as text: std::filesystem's operator/ would start over at an absolute component.
    std::string path = fs::absolute(statementsDirectory).string();
    for (const SQLValue *component : {&directory, &filename}) {
        if (const auto text = component->nonEmptyText()) {
            path += '/';
            path += *text;
        }
    }
    std::string standardised = fs::path(path).lexically_normal().string();
    while (standardised.size() > 1 && standardised.back() == '/')
        standardised.pop_back();
    return standardised;
}

Statement StatementColumns::statement(const std::vector<SQLValue> &row, const Catalog &catalog,
                                      const fs::path &statementsDirectory)
{
    if (row.size() < count)
        throw std::invalid_argument("a statement row needs " + std::to_string(count) + " columns, not " +
                                    std::to_string(row.size()));
    Statement result;
    result.id = row[rowid].intValue();
    result.accountId = row[accountKey].intValue();
    if (const Account *account = catalog.account(result.accountId))
        result.account = account->name;
    result.title = row[name].nonEmptyText().value_or(std::string());
    result.date = Day::fromTimestamp(row[createdTimestamp].intValue());
    result.number = row[number].nonEmptyText();
    result.year = row[year].nonEmptyText();
    result.path = path(statementsDirectory, row[directory], row[filename]);
    result.fileExists = fileExists(result.path);
    return result;
}

// ---- the list's SQL --------------------------------------------------------------------------

StatementQuery::StatementQuery(const Catalog &catalog, const std::vector<std::string> &accounts,
                               std::optional<Day> from, std::optional<Day> to, const std::optional<std::string> &text)
{
    std::string conditions = "s.deleted = 0";
    if (const auto scope = catalog.accountScope(accounts))
        conditions += " AND s.account_key IN (" + sqlList(*scope) + ")";
    if (from) {
        conditions += " AND s.created_tsp >= ?";
        arguments.push_back(SQLValue::integer(from->startTimestamp()));
    }
    if (to) {
        conditions += " AND s.created_tsp < ?";
        arguments.push_back(SQLValue::integer(to->addingDays(1).startTimestamp()));
    }
    std::string join;
    if (text) {
        // The content table holds the title and the file name; the PDF's text is not searched.
        for (const std::string &word : SearchText::words(*text)) {
            conditions += " AND f.c0text LIKE ?";
            arguments.push_back(SQLValue::text(SearchText::likePattern(word)));
            join = "JOIN statements_fts_content f ON f.docid = s.rowid";
        }
    }
    count = "SELECT count(*) FROM statements s " + join + " WHERE " + conditions;
    page = "SELECT " + std::string(StatementColumns::list) + "\nFROM statements s " + join + " WHERE " + conditions +
           "\nORDER BY s.created_tsp DESC, s.rowid DESC LIMIT ? OFFSET ?";
}

std::vector<SQLValue> StatementQuery::pageArguments(std::int64_t limit, std::int64_t offset) const
{
    std::vector<SQLValue> result = arguments;
    result.push_back(SQLValue::integer(limit));
    result.push_back(SQLValue::integer(offset));
    return result;
}

// ---- the operations ---------------------------------------------------------------------------

StatementPage MoneyMoneyDatabase::statements(const std::vector<std::string> &accounts, std::optional<Day> from,
                                             std::optional<Day> to, std::optional<std::string> text,
                                             std::int64_t limit, std::int64_t offset, DataState *state)
{
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();
    const StatementQuery query(catalog, accounts, from, to, text);

    // Both statements run on one connection, so the total and the page come from one snapshot.
    const QueryResult count = connection->query(query.count, query.arguments);
    StatementPage page;
    page.total = count.rows.empty() || count.rows[0].empty() ? 0 : count.rows[0][0].intValue();
    page.offset = offset;

    const QueryResult rows = connection->query(query.page, query.pageArguments(limit, offset));
    const fs::path folder = location().statementsDirectory();
    page.statements.reserve(rows.rows.size());
    for (const auto &row : rows.rows)
        page.statements.push_back(StatementColumns::statement(row, catalog, folder));
    page.hasMore = offset + static_cast<std::int64_t>(page.statements.size()) < page.total;
    return page;
}

StatementText MoneyMoneyDatabase::statementText(std::int64_t id, int fromPage, std::optional<int> toPage,
                                                int maxCharacters, DataState *state)
{
    Operation operation(*this, state);
    const std::shared_ptr<SQLiteConnection> connection = operation.connection();
    const Catalog catalog = operation.catalog();

    // A statement of an account the user does not share is not found, like a deleted one.
    std::string sql = "SELECT " + std::string(StatementColumns::list) +
                      " FROM statements s WHERE s.rowid = ? AND s.deleted = 0";
    if (const auto scope = catalog.accountScope({}))
        sql += " AND s.account_key IN (" + sqlList(*scope) + ")";
    const QueryResult rows = connection->query(sql, {SQLValue::integer(id)});
    if (rows.rows.empty())
        throw StatementError::unknown(id);
    const fs::path folder = location().statementsDirectory();
    const Statement statement = StatementColumns::statement(rows.rows.front(), catalog, folder);

    // A row must not make us read a file elsewhere: through "..", an absolute directory or a
    // symbolic link. The folder is resolved too, so a Statements folder that is itself a link
    // still holds its files.
    const std::string folderPath = resolvedPath(fs::absolute(folder).lexically_normal().string());
    const std::string filePath = resolvedPath(statement.path);
    if (!filePath.starts_with(folderPath + "/"))
        throw StatementError::outsideStatementsFolder(statement.path);
    if (!statement.fileExists)
        throw StatementError::fileMissing(statement.path);
    // The reader process keeps a PDF that would take poppler minutes, or crash it, to a clear
    // error within its limits; the database object is free again right after.
    try {
        platform::PdfReadLimits limits;
        limits.stop = OperationStop::current();
        const std::unique_ptr<platform::PdfDocument> document = platform::PdfDocument::open(filePath, limits);
        if (!document)
            throw StatementError::unreadable(statement.path);
        if (document->isLocked())
            throw StatementError::locked(statement.path);

        const int pageCount = document->pageCount();
        const int first = std::max(fromPage, 1);
        if (pageCount < first)
            throw StatementError::noSuchPage(first, pageCount);
        const int last = toPage ? std::max(std::min(*toPage, pageCount), first) : pageCount;

        StatementText result;
        result.id = statement.id;
        result.accountId = statement.accountId;
        result.account = statement.account;
        result.title = statement.title;
        result.date = statement.date;
        result.pageCount = pageCount;
        readPages(*document, first, last, maxCharacters, result);
        return result;
    } catch (const platform::PdfReadError &error) {
        OperationStop::throwIfRequested();
        throw StatementError::readerFailed(statement.path, error.what());
    }
}

} // namespace quillbrook
