#pragma once

#include <filesystem>

namespace quillbrook {

class DatabaseKey;

// Takes out of a private snapshot copy, before it is opened for queries, every value that
// AccessPolicy keeps from readers: the tables it refuses are emptied, and every column it makes
// read as NULL is set to NULL in every row. The authorizer alone cannot keep such values in: SQLite
// does not consult it for every way a statement may reach a column (the USING columns of a FULL
// or RIGHT join are one), so agent-written SQL could otherwise read or probe them.
//
// Freed and rewritten space is overwritten with zeros (secure_delete), so no old bytes stay in
// free pages of the copy. Index statistics of the scrubbed tables are removed too, as they may
// hold sampled values.
class SnapshotScrub {
public:
    SnapshotScrub() = delete;

    // Scrubs `copy`, keyed with `key` exactly as SQLiteConnection::open keys it. Writes only to a
    // private copy: `copy` must be a regular file with a single link and not `original` (the live
    // database it was copied from); otherwise nothing is written. Triggers do not run. A column
    // declared NOT NULL gets a zero-length blob instead of NULL; an INTEGER PRIMARY KEY (the rowid
    // itself) is left alone.
    //
    // Throws SQLiteError: code 26 for a wrong key (nothing is written then), 3 (SQLITE_PERM) for a
    // file that is not a private copy, 9 when the thread's OperationStop is asked to stop, SQLite's
    // code for any other failure. After a failure the copy is not fit to be opened for agents and
    // must be discarded.
    static void scrub(const std::filesystem::path &copy, const DatabaseKey &key, const std::filesystem::path &original);
};

} // namespace quillbrook
