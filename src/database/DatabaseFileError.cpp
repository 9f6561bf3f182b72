/*
 * Builds the user's text for a DatabaseFileError from its case, naming the live file's path and,
 * where the case has one, the size or detail.
 */
#include "database/DatabaseFileError.h"

namespace quillbrook {

namespace {

// On Linux MoneyMoney's file is a copy from the Mac, so a fresh copy is the one remedy.
constexpr const char *copyAgain = " Copy MoneyMoney's folder again from your Mac, with MoneyMoney quit there.";

} // namespace

std::string DatabaseFileError::description() const
{
    const std::string path = m_file.string();
    switch (m_case) {
    case Case::folder:
        return "MoneyMoney's database " + path + " is a folder, not a file." + copyAgain;
    case Case::notRegular:
        return "MoneyMoney's database " + path + " is not a regular file." + copyAgain;
    case Case::empty:
        return "MoneyMoney's database at " + path + " is empty (0 bytes)." + copyAgain;
    // Example: a 1000-byte file gives "its 1000 bytes are not a whole number of database pages."
    case Case::damaged:
        return "MoneyMoney's database at " + path + " is damaged or not a database: its " + std::to_string(m_size) +
               " bytes are not a whole number of database pages." + copyAgain;
    case Case::notMoneyMoney:
        return "The database at " + path + " opens, but it is not MoneyMoney's: it has no table \"" + m_detail +
               "\"." + copyAgain;
    // Unlike the other cases, this text asks for a retry first, and it ends with SQLite's own
    // words in place of copyAgain.
    case Case::malformed:
        return "MoneyMoney's database at " + path +
               ", or Quillbrook's snapshot of it, is damaged. Try again in a moment; if this stays, copy MoneyMoney's "
               "folder again from your Mac, with MoneyMoney quit there. " + m_detail;
    }
    // Reached only for a value outside the enum's named cases.
    return "MoneyMoney's database at " + path + " cannot be read." + copyAgain;
}

} // namespace quillbrook
