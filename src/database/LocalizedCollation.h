#pragma once

struct sqlite3;

namespace quillbrook {

namespace platform {
class LocalizedCollator;
}

// Registers the collation "LOCALIZED" on `handle`, ordering with `collator`, which must outlive
// the handle. Every connection that reads or changes MoneyMoney's tables needs it: their columns
// and indexes may be declared with it. Throws SQLiteError.
void registerLocalizedCollation(sqlite3 *handle, const platform::LocalizedCollator &collator);

} // namespace quillbrook
