/*
 * Registers the "LOCALIZED" collation on a SQLite connection, comparing UTF-8 texts through the
 * platform collator, with byte order as the fallback whenever the collator throws.
 */
#include "database/LocalizedCollation.h"

#include "database/SQLiteError.h"
#include "platform/LocalizedCollator.h"

#include <sqlite3.h>

#include <string_view>

namespace quillbrook {

namespace {

int compareLocalized(void *collator, int firstLength, const void *first, int secondLength, const void *second)
{
    // A null pointer or a non-positive length becomes an empty view, so the collator never reads
    // through a null pointer.
    const auto view = [](const void *bytes, int length) {
        if (!bytes || length <= 0)
            return std::string_view();
        return std::string_view(static_cast<const char *>(bytes), static_cast<std::size_t>(length));
    };
    const std::string_view a = view(first, firstLength);
    const std::string_view b = view(second, secondLength);
    try {
        return static_cast<const platform::LocalizedCollator *>(collator)->compare(a, b);
    } catch (...) {
        // Nothing may unwind into SQLite; the byte order is still a total order.
        const int result = a.compare(b);
        // The byte comparison is clamped to -1, 0 or 1.
        return result < 0 ? -1 : (result > 0 ? 1 : 0);
    }
}

} // namespace

void registerLocalizedCollation(sqlite3 *handle, const platform::LocalizedCollator &collator)
{
    // Passing nullptr as the destructor means SQLite never frees the collator; the caller keeps it
    // alive.
    const int result = sqlite3_create_collation_v2(handle, "LOCALIZED", SQLITE_UTF8,
                                                   const_cast<platform::LocalizedCollator *>(&collator),
                                                   compareLocalized, nullptr);
    if (result != SQLITE_OK)
        throw SQLiteError(result, sqlite3_errmsg(handle));
}

} // namespace quillbrook
