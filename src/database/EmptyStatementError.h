#pragma once

#include "database/SQLiteError.h"

namespace quillbrook {

// SQL text in which SQLite finds no statement: only blanks, comments or ";". SQLite prepares it
// without an error and without a statement, so its own message for the moment is "not an error";
// this one says what is wrong instead, in the form of every SQLite error (code 0), so callers that
// handle SQLite's failures, and agents that read the code from the text, handle it too.
class EmptyStatementError : public SQLiteError {
public:
    EmptyStatementError();
};

} // namespace quillbrook
