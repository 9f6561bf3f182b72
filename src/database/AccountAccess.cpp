/*
 * Gives each AccountAccessError case the fixed text shown to the agent.
 */
#include "database/AccountAccess.h"

namespace quillbrook {

std::string AccountAccessError::description() const
{
    switch (m_case) {
    case Case::nothingShared:
        return "The user has not shared any accounts with agents yet. Ask them to open the settings of the "
               "Quillbrook app and choose accounts under \"Shared Accounts\" (\"Freigegebene Konten\"); it "
               "applies at once, no restart needed.";
    case Case::sqlNeedsAllAccounts:
        return "SQL queries are only possible when the user shares all accounts.";
    }
    // Reached only for a value outside the enum's named cases.
    return "SQL queries are only possible when the user shares all accounts.";
}

} // namespace quillbrook
