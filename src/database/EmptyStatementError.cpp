#include "database/EmptyStatementError.h"

namespace quillbrook {

namespace {

constexpr const char *kNoStatement =
    "The SQL text holds no statement, only blanks, comments or semicolons: send one statement, such as a SELECT.";

} // namespace

EmptyStatementError::EmptyStatementError() : SQLiteError(0, kNoStatement) {}

std::string EmptyStatementError::description() const
{
    return kNoStatement;
}

} // namespace quillbrook
