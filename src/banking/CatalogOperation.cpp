// The catalog as an operation of the database object: loaded once per snapshot, handed out
// restricted to the shared accounts of the current sharing choice.
#include "banking/Catalog.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/ReadLimit.h"
#include "database/SQLiteConnection.h"

namespace quillbrook {

Catalog MoneyMoneyDatabase::catalog(DataState *state)
{
    Operation operation(*this, state);
    return catalogHeld();
}

Catalog MoneyMoneyDatabase::Operation::catalog()
{
    return m_database.catalogHeld();
}

Catalog MoneyMoneyDatabase::catalogHeld()
{
    // Kept for the snapshot and handed to every caller: no one reply's limit bounds it.
    const ReadLimit::Pause unlimited;
    const auto connection = currentConnectionHeld();
    if (!m_cachedCatalog)
        m_cachedCatalog = std::make_shared<const Catalog>(Catalog::load(*connection));
    return m_cachedCatalog->restricted(m_access());
}

} // namespace quillbrook
