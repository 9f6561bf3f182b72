#pragma once

#include "database/SQLiteError.h"

#include <string>

namespace quillbrook {

// SQL text in which SQLite finds no statement: only blanks, comments or ";". SQLite prepares it
// without an error and without a statement, so its own message for the moment is "not an error";
// this says what is wrong instead. An SQLiteError of code 0, so callers that handle SQLite's
// failures handle it too.
class EmptyStatementError : public SQLiteError {
public:
    EmptyStatementError();

    std::string description() const override;
};

} // namespace quillbrook
