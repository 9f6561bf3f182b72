#pragma once

#include "database/Error.h"

#include <cstdint>
#include <string>

namespace quillbrook {

// A failure reported by SQLite: its result code and message.
class SQLiteError : public Error {
public:
    SQLiteError(std::int32_t code, std::string message);

    std::int32_t code() const { return m_code; }
    const std::string &message() const { return m_message; }

    // Code 26 (SQLITE_NOTADB): how a wrong key shows itself.
    bool isNotADatabase() const { return m_code == 26; }
    // Code 11 (SQLITE_CORRUPT, "database disk image is malformed"), extended forms included.
    bool isCorrupt() const { return (m_code & 0xff) == 11; }

    // "SQLite error <code>: <message>"
    std::string description() const override;

private:
    std::int32_t m_code;
    std::string m_message;
};

} // namespace quillbrook
