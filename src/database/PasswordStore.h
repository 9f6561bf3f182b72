#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

// Where a database password came from.
enum class PasswordSource {
    moneyMoneyKeychain,
};

// "moneyMoneyKeychain".
std::string toString(PasswordSource source);
std::optional<PasswordSource> passwordSourceFromString(std::string_view text);

struct PasswordCandidate {
    std::string password;
    PasswordSource source = PasswordSource::moneyMoneyKeychain;

    bool operator==(const PasswordCandidate &) const = default;
};

// Produces a password candidate when called, or nothing. Safe to call from any thread. May throw
// DatabaseError when its store cannot be asked at all (the database object then tries the next
// lookup and reports that error when none gave a candidate).
using PasswordLookup = std::function<std::optional<PasswordCandidate>()>;

// The database password that MoneyMoney keeps in the user's keyring to unlock
// itself at start (service "MoneyMoney", account "Auto-Login").
class PasswordStore {
public:
    // One lookup, which reads the keyring item each time it is called. Building
    // the list touches nothing.
    static std::vector<PasswordLookup> lookups();

private:
    // One keyring query: the item's secret when it is non-empty UTF-8, else
    // nothing (a missing or unreadable item). Throws
    // DatabaseError::keyringUnreachable() when no session bus could be reached
    // and DatabaseError::keyringLocked() when the item is in a locked keyring:
    // each needs another fix from the user than a missing item. Never prompts,
    // never caches. Throws CancellationError once the thread's OperationStop is
    // asked to stop while it waits for the keyring.
    static std::optional<std::string> read();
};

} // namespace quillbrook
