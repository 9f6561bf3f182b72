/*
 * Builds SQLiteError from SQLite's result code and message, and renders both as "SQLite error
 * <code>: <message>".
 */
#include "database/SQLiteError.h"

#include <utility>

namespace quillbrook {

SQLiteError::SQLiteError(std::int32_t code, std::string message)
    : m_code(code), m_message(std::move(message))
{
}

std::string SQLiteError::description() const
{
    return "SQLite error " + std::to_string(m_code) + ": " + m_message;
}

} // namespace quillbrook
