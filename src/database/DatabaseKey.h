#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;

namespace quillbrook {

// What keys a connection on a copy of MoneyMoney's database: the password, and when derived, the
// raw key SQLCipher 4 would derive from it for the file's salt (PBKDF2-HMAC-SHA512 with 256,000
// iterations: most of the time an open takes). A raw key is kept with the password and salt it
// was derived from, so the next copy with the same salt opens without that cost.
class DatabaseKey {
public:
    static constexpr std::size_t saltSize = 16;
    static constexpr std::size_t rawKeySize = 32;
    static constexpr int iterations = 256'000;
    using Salt = std::array<std::uint8_t, saltSize>;

    // Keys with the password; SQLCipher derives the key itself at every open. An empty password
    // leaves a connection unkeyed.
    explicit DatabaseKey(std::string password);
    // Derives the raw key for `salt` (about as long as an open with the password takes); an empty
    // password derives nothing. Throws CancellationError once the thread's OperationStop is asked
    // to stop.
    static DatabaseKey derived(std::string password, const Salt &salt);

    // The salt of an encrypted database: the first 16 bytes of the file; nothing when the file
    // cannot be read or is shorter.
    static std::optional<Salt> readSalt(const std::filesystem::path &file);

    DatabaseKey(const DatabaseKey &other) = default;
    DatabaseKey &operator=(const DatabaseKey &other) = default;
    DatabaseKey(DatabaseKey &&other) noexcept = default;
    DatabaseKey &operator=(DatabaseKey &&other) noexcept = default;
    // Overwrites the password and raw key.
    ~DatabaseKey();

    const std::string &password() const { return m_password; }
    // A raw key is held.
    bool isDerived() const { return !m_rawKey.empty(); }
    // The raw key form "x'<64 hex digits>'" that goes to sqlite3_key_v2 first; empty when none.
    const std::string &rawKey() const { return m_rawKey; }
    // A raw key derived from `password` for `salt` is held.
    bool isDerivedFor(const std::string &password, const Salt &salt) const;

    // Opens `uri` (flags as sqlite3_open_v2 takes them), keys the handle and proves the key with a
    // read of the schema. A raw key goes in first; when the file refuses it (code 26: another
    // cipher setting, or a password that SQLCipher reads as a raw key itself), the file is opened
    // again and keyed with the password, as SQLCipher alone would. The key never appears in SQL
    // text or an error message. Returns the handle, which the caller closes with
    // sqlite3_close_v2; throws SQLiteError (code 26 for a wrong key) and leaves nothing open.
    sqlite3 *open(const std::string &uri, int flags) const;

private:
    std::string m_password;
    std::string m_rawKey;
    std::optional<Salt> m_salt;
};

} // namespace quillbrook
