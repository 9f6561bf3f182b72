#pragma once

struct sqlite3;

namespace quillbrook {

// Versions of SQLite's instr() and replace() whose time grows linearly with their arguments; the
// built-in ones compare the needle at every position of the haystack, so one call on texts of a
// few megabytes runs for minutes, and a time budget cannot stop a call that is under way. Results
// are those of the built-ins, byte for byte.
namespace LinearFunctions {

// Puts the linear versions in place of the built-ins on `handle`, for statements written by
// agents. Throws SQLiteError.
void install(sqlite3 *handle);

// Brings the built-ins back (no statement of the handle may be running).
void remove(sqlite3 *handle);

} // namespace LinearFunctions

} // namespace quillbrook
