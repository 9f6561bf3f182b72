#include "core/DatabaseError.h"

namespace quillbrook {

namespace {

constexpr const char *wrongPasswordText =
    "The password in MoneyMoney's keychain item does not open the database. Unlock MoneyMoney once so it updates "
    "the item.";

} // namespace

std::string DatabaseError::description() const
{
    switch (m_case) {
    case Case::noPassword:
        return "MoneyMoney's database password is not in the keychain, or access to it was denied. In MoneyMoney "
               "› Einstellungen › Sicherheit, set a database password and enable \"MoneyMoney beim Start "
               "automatisch entsperren\"; then allow Quillbrook to use the keychain item.";
    case Case::wrongPassword:
        return wrongPasswordText;
    }
    return wrongPasswordText;
}

} // namespace quillbrook
