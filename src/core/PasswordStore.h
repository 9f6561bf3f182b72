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

// Produces a password candidate when called, or nothing. Safe to call from any thread.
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
    // nothing. Never throws, never prompts, never caches.
    static std::optional<std::string> read();
};

} // namespace quillbrook
