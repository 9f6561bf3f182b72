/*
 * Turns each kind of statement error into a user-facing message, using only the fields that kind
 * sets.
 */
#include "banking/StatementError.h"

namespace quillbrook {

std::string StatementError::description() const
{
    switch (m_case) {
    case Case::unknown:
        return "There is no statement with id " + std::to_string(m_id) + ". Use list_statements to find ids.";
    case Case::fileMissing:
        return "The PDF of this statement is missing: " + m_path;
    case Case::outsideStatementsFolder:
        return "The PDF of this statement lies outside MoneyMoney's Statements folder: " + m_path;
    case Case::unreadable:
        return "The PDF of this statement cannot be read: " + m_path;
    case Case::locked:
        return "The PDF of this statement is protected by a password: " + m_path;
    case Case::readerFailed:
        // Like unreadable, but with the reader's reason added in parentheses.
        return "The PDF of this statement cannot be read: " + m_path + " (" + m_reason + ")";
    case Case::noSuchPage:
        // For example, page 7 of a 5-page document reads "Page 7 does not exist; the document has
        // 5 pages."
        return "Page " + std::to_string(m_page) + " does not exist; the document has " + std::to_string(m_pageCount) +
               " pages.";
    }
    // Reached only for a Case value outside the listed ones, such as one cast from an integer; it
    // falls back to the generic unreadable message.
    return "The PDF of this statement cannot be read: " + m_path;
}

} // namespace quillbrook
