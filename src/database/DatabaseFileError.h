#pragma once

#include "database/Error.h"
#include "database/SQLiteError.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillbrook {

// MoneyMoney's database file is there but is no database Quillbrook can read: no password and no
// second try will help, only a fresh copy of the file. Each case names the live file.
class DatabaseFileError : public Error {
public:
    enum class Case {
        folder,        // the path names a folder
        notRegular,    // a FIFO, a device, a socket
        empty,         // 0 bytes
        damaged,       // not a whole number of pages, so cut short or no database at all
        notMoneyMoney, // it opens, but MoneyMoney's tables are missing
        malformed,     // SQLite found the file or its snapshot damaged while reading it
    };

    static DatabaseFileError folder(std::filesystem::path file) { return {Case::folder, std::move(file), {}, 0}; }
    static DatabaseFileError notRegular(std::filesystem::path file)
    {
        return {Case::notRegular, std::move(file), {}, 0};
    }
    static DatabaseFileError empty(std::filesystem::path file) { return {Case::empty, std::move(file), {}, 0}; }
    static DatabaseFileError damaged(std::filesystem::path file, std::int64_t size)
    {
        return {Case::damaged, std::move(file), {}, size};
    }
    // `table` is the first of MoneyMoney's tables found missing.
    static DatabaseFileError notMoneyMoney(std::filesystem::path file, std::string table)
    {
        return {Case::notMoneyMoney, std::move(file), std::move(table), 0};
    }
    // `sqlite` is SQLite's own text ("SQLite error 11: database disk image is malformed").
    static DatabaseFileError malformed(std::filesystem::path file, std::string sqlite)
    {
        return {Case::malformed, std::move(file), std::move(sqlite), 0};
    }

    // The text of `error`, met while reading the database at `file` after it opened: damage named as
    // malformed() names it (SQLite's words alone would not tell the user that the file needs
    // replacing), anything else in SQLite's words.
    static std::string describeReadFailure(const SQLiteError &error, std::filesystem::path file)
    {
        return error.isCorrupt() ? malformed(std::move(file), error.description()).description() : error.description();
    }

    // The smallest page SQLite writes: every whole database file is a multiple of it.
    static constexpr std::int64_t smallestPage = 512;
    // Whether a file of `size` bytes can be a whole database: at least one page, and whole pages.
    static bool isWholeNumberOfPages(std::int64_t size) { return size >= smallestPage && size % smallestPage == 0; }

    Case which() const { return m_case; }
    const std::filesystem::path &file() const { return m_file; }

    std::string description() const override;

    bool operator==(const DatabaseFileError &other) const
    {
        return m_case == other.m_case && m_file == other.m_file && m_detail == other.m_detail &&
               m_size == other.m_size;
    }

private:
    DatabaseFileError(Case which, std::filesystem::path file, std::string detail, std::int64_t size)
        : m_case(which), m_file(std::move(file)), m_detail(std::move(detail)), m_size(size)
    {
    }

    Case m_case;
    std::filesystem::path m_file;
    std::string m_detail;
    std::int64_t m_size;
};

} // namespace quillbrook
