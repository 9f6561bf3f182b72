#pragma once

struct sqlite3;

namespace quillbrook {

// Versions of SQLite's instr(), replace(), like(), glob(), unhex(X, Y) and trim(X, Y) (ltrim, rtrim)
// whose time grows linearly with their arguments; the built-in ones compare the needle, the rest of
// the pattern or each character of Y at every position of the text, so one call on texts of a few
// megabytes runs for minutes, and a time budget cannot stop a call that is under way. Results are those of the built-ins, byte for byte. LIKE and GLOB
// match a pattern that changes with every row the way SQLite's matcher does, within a budget of
// steps linear in the text, so it costs what it costs SQLite, and compile it only where that
// budget runs out or the pattern is a constant of the statement.
namespace LinearFunctions {

// Puts the linear versions in place of the built-ins on `handle`, for all its statements: SQLite
// cannot bring a built-in back once a function of the connection has taken its place. Throws
// SQLiteError.
void install(sqlite3 *handle);

} // namespace LinearFunctions

} // namespace quillbrook
