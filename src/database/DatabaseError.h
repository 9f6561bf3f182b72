#pragma once

#include "database/Error.h"

#include <string>

namespace quillbrook {

// Why no password opened a snapshot of MoneyMoney's database.
class DatabaseError : public Error {
public:
    enum class Case {
        noPassword,    // no password lookup gave a candidate
        wrongPassword, // every candidate was refused as the wrong key
        keyringUnreachable, // no session bus, so the keyring could not be asked
        keyringLocked,      // the item is there, in a locked keyring
    };

    explicit DatabaseError(Case which) : m_case(which) {}
    static DatabaseError noPassword() { return DatabaseError(Case::noPassword); }
    static DatabaseError wrongPassword() { return DatabaseError(Case::wrongPassword); }
    static DatabaseError keyringUnreachable() { return DatabaseError(Case::keyringUnreachable); }
    static DatabaseError keyringLocked() { return DatabaseError(Case::keyringLocked); }

    Case which() const { return m_case; }
    std::string description() const override;

    bool operator==(const DatabaseError &other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

} // namespace quillbrook
