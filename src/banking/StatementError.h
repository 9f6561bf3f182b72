#pragma once

#include "database/Error.h"

#include <cstdint>
#include <string>

namespace quillbrook {

// Why the text of a statement cannot be read. The path is the statement's path as listed, with
// symbolic links left as they are.
class StatementError : public Error {
public:
    enum class Case { unknown, fileMissing, outsideStatementsFolder, unreadable, locked, noSuchPage, readerFailed };

    static StatementError unknown(std::int64_t id) { return StatementError(Case::unknown, id, {}, 0, 0); }
    static StatementError fileMissing(std::string path) { return pathError(Case::fileMissing, std::move(path)); }
    static StatementError outsideStatementsFolder(std::string path)
    {
        return pathError(Case::outsideStatementsFolder, std::move(path));
    }
    static StatementError unreadable(std::string path) { return pathError(Case::unreadable, std::move(path)); }
    static StatementError locked(std::string path) { return pathError(Case::locked, std::move(path)); }
    // The PDF reader ran past its limits or crashed; `reason` says which, in words.
    static StatementError readerFailed(std::string path, std::string reason)
    {
        StatementError error = pathError(Case::readerFailed, std::move(path));
        error.m_reason = std::move(reason);
        return error;
    }
    static StatementError noSuchPage(std::int64_t page, std::int64_t pageCount)
    {
        return StatementError(Case::noSuchPage, 0, {}, page, pageCount);
    }

    Case which() const { return m_case; }
    // The statement id (unknown).
    std::int64_t id() const { return m_id; }
    // The PDF's path (fileMissing, outsideStatementsFolder, unreadable, locked, readerFailed).
    const std::string &path() const { return m_path; }
    // Why the reader failed (readerFailed).
    const std::string &reason() const { return m_reason; }
    // The page asked for and the document's page count (noSuchPage).
    std::int64_t page() const { return m_page; }
    std::int64_t pageCount() const { return m_pageCount; }

    std::string description() const override;

    bool operator==(const StatementError &other) const
    {
        return m_case == other.m_case && m_id == other.m_id && m_path == other.m_path && m_page == other.m_page &&
               m_pageCount == other.m_pageCount && m_reason == other.m_reason;
    }

private:
    StatementError(Case which, std::int64_t id, std::string path, std::int64_t page, std::int64_t pageCount)
        : m_case(which), m_id(id), m_path(std::move(path)), m_page(page), m_pageCount(pageCount)
    {
    }
    static StatementError pathError(Case which, std::string path)
    {
        return StatementError(which, 0, std::move(path), 0, 0);
    }

    Case m_case;
    std::int64_t m_id;
    std::string m_path;
    std::int64_t m_page;
    std::int64_t m_pageCount;
    std::string m_reason;
};

} // namespace quillbrook
