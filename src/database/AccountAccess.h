#pragma once

#include "database/Error.h"

#include <set>
#include <string>

namespace quillbrook {

// The user's choice of what agents may see: every account, or the accounts and
// account groups named by their lower-case UUIDs. A shared group also covers its
// sub-groups and every account in them, including accounts added later.
struct AccountAccess {
    bool allAccounts = false;
    std::set<std::string> shared;

    static AccountAccess all() { return AccountAccess{true, {}}; }

    bool operator==(const AccountAccess &) const = default;
};

class AccountAccessError : public Error {
public:
    enum class Case { nothingShared, sqlNeedsAllAccounts };

    explicit AccountAccessError(Case which) : m_case(which) {}
    static AccountAccessError nothingShared() { return AccountAccessError(Case::nothingShared); }
    static AccountAccessError sqlNeedsAllAccounts() { return AccountAccessError(Case::sqlNeedsAllAccounts); }

    Case which() const { return m_case; }
    std::string description() const override;

    bool operator==(const AccountAccessError &other) const { return m_case == other.m_case; }

private:
    Case m_case;
};

} // namespace quillbrook
