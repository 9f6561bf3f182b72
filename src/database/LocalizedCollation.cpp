#include "database/LocalizedCollation.h"

#include "database/SQLiteError.h"
#include "database/StatementDeadline.h"
#include "platform/LocalizedCollator.h"

#include <sqlite3.h>

#include <string_view>

namespace quillbrook {

namespace {

struct Collation {
    const platform::LocalizedCollator *collator;
    sqlite3 *handle;
};

void deleteCollation(void *collation)
{
    delete static_cast<Collation *>(collation);
}

int byteOrder(std::string_view a, std::string_view b)
{
    const int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int compareLocalized(void *context, int firstLength, const void *first, int secondLength, const void *second)
{
    const auto view = [](const void *bytes, int length) {
        if (!bytes || length <= 0)
            return std::string_view();
        return std::string_view(static_cast<const char *>(bytes), static_cast<std::size_t>(length));
    };
    const std::string_view a = view(first, firstLength);
    const std::string_view b = view(second, secondLength);
    const auto *collation = static_cast<const Collation *>(context);
    // A sort runs inside one SQLite call, where the time budget's handler never fires: once the
    // budget is used up, the statement is marked interrupted (it fails at its next step, before
    // any row of the sort is read) and the rest of the sort takes the cheap byte order.
    if (StatementDeadline::passed()) {
        sqlite3_interrupt(collation->handle);
        return byteOrder(a, b);
    }
    try {
        return collation->collator->compare(a, b);
    } catch (...) {
        // Nothing may unwind into SQLite; the byte order is still a total order.
        return byteOrder(a, b);
    }
}

} // namespace

void registerLocalizedCollation(sqlite3 *handle, const platform::LocalizedCollator &collator)
{
    auto *collation = new Collation{&collator, handle};
    // SQLite deletes the context with the handle, but not when registering fails.
    const int result =
        sqlite3_create_collation_v2(handle, "LOCALIZED", SQLITE_UTF8, collation, compareLocalized, deleteCollation);
    if (result != SQLITE_OK) {
        delete collation;
        throw SQLiteError(result, sqlite3_errmsg(handle));
    }
}

} // namespace quillbrook
