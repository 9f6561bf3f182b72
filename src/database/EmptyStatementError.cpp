/*
 * Builds the code-0 SQLiteError whose message says the SQL text held no statement.
 */
#include "database/EmptyStatementError.h"

namespace quillbrook {

EmptyStatementError::EmptyStatementError()
    : SQLiteError(0, "the SQL text holds no statement, only blanks, comments or semicolons: send one statement, "
                     "such as a SELECT.")
{
}

} // namespace quillbrook
