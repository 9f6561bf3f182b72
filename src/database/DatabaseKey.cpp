#include "database/DatabaseKey.h"

#include "database/CancellationError.h"
#include "database/OperationStop.h"
#include "database/SQLiteError.h"

// The one-block SHA-512 interface, which OpenSSL 3 marks deprecated but keeps.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillbrook {

namespace {

void wipe(std::string &secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
}

// Opens `uri`, keys it with `key` (all its bytes; none for an empty key, which leaves the file
// unkeyed as "PRAGMA key = ''" does) and reads the schema, which decrypts page 1.
sqlite3 *openKeyed(const std::string &uri, int flags, const std::string &key)
{
    sqlite3 *handle = nullptr;
    const int opened = sqlite3_open_v2(uri.c_str(), &handle, flags, nullptr);
    const auto fail = [&handle](int code) {
        const std::string message = handle ? sqlite3_errmsg(handle) : "open failed";
        sqlite3_close_v2(handle);
        throw SQLiteError(code, message);
    };
    if (opened != SQLITE_OK)
        fail(opened);
    if (key.size() > static_cast<std::size_t>(INT_MAX)) {
        sqlite3_close_v2(handle);
        throw SQLiteError(SQLITE_TOOBIG, "string or blob too big");
    }
    if (!key.empty()) {
        if (const int keyed = sqlite3_key_v2(handle, "main", key.data(), static_cast<int>(key.size()));
            keyed != SQLITE_OK)
            fail(keyed);
    }
    sqlite3_stmt *statement = nullptr;
    int result = sqlite3_prepare_v2(handle, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        if (result == SQLITE_DONE)
            result = SQLITE_OK;
    }
    if (result != SQLITE_OK) {
        // The message first: finalizing resets it.
        const std::string message = sqlite3_errmsg(handle);
        sqlite3_finalize(statement);
        sqlite3_close_v2(handle);
        throw SQLiteError(result, message);
    }
    sqlite3_finalize(statement);
    return handle;
}

// PBKDF2-HMAC-SHA512 for one block of output (the first 32 bytes of it), as PKCS5_PBKDF2_HMAC
// computes it. The hashes of the key's two pads are taken once and copied for every iteration, so
// an iteration costs its two SHA-512 blocks and nothing else; OpenSSL's own duplicates its digest
// contexts on the heap at every iteration, which makes a cold start's derivation a third slower.
// False, with nothing written, when `stop` was requested meanwhile.
bool pbkdf2HmacSha512(const std::string &password, const DatabaseKey::Salt &salt, int iterations,
                      const std::stop_token &stop, unsigned char (&out)[DatabaseKey::rawKeySize])
{
    // A look at the stop every so many iterations: about a millisecond apart, at no cost to see.
    constexpr int iterationsBetweenLooks = 2048;
    constexpr std::size_t block = SHA512_CBLOCK;
    constexpr std::size_t digestSize = SHA512_DIGEST_LENGTH;
    unsigned char key[block] = {};
    if (password.size() > block)
        SHA512(reinterpret_cast<const unsigned char *>(password.data()), password.size(), key);
    else
        std::memcpy(key, password.data(), password.size());
    unsigned char pad[block];
    SHA512_CTX inner;
    SHA512_CTX outer;
    for (std::size_t i = 0; i < block; ++i)
        pad[i] = key[i] ^ 0x36;
    SHA512_Init(&inner);
    SHA512_Update(&inner, pad, block);
    for (std::size_t i = 0; i < block; ++i)
        pad[i] = key[i] ^ 0x5c;
    SHA512_Init(&outer);
    SHA512_Update(&outer, pad, block);

    static constexpr unsigned char firstBlock[4] = {0, 0, 0, 1};
    unsigned char u[digestSize];
    unsigned char sum[digestSize];
    SHA512_CTX context = inner;
    SHA512_Update(&context, salt.data(), salt.size());
    SHA512_Update(&context, firstBlock, sizeof firstBlock);
    SHA512_Final(u, &context);
    context = outer;
    SHA512_Update(&context, u, digestSize);
    SHA512_Final(u, &context);
    std::memcpy(sum, u, digestSize);
    bool stopped = false;
    for (int iteration = 1; iteration < iterations; ++iteration) {
        if (iteration % iterationsBetweenLooks == 0 && stop.stop_requested()) {
            stopped = true;
            break;
        }
        context = inner;
        SHA512_Update(&context, u, digestSize);
        SHA512_Final(u, &context);
        context = outer;
        SHA512_Update(&context, u, digestSize);
        SHA512_Final(u, &context);
        for (std::size_t i = 0; i < digestSize; ++i)
            sum[i] ^= u[i];
    }
    if (!stopped)
        std::memcpy(out, sum, sizeof out);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(sum, sizeof sum);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&context, sizeof context);
    return !stopped;
}

} // namespace

DatabaseKey::DatabaseKey(std::string password) : m_password(std::move(password)) {}

DatabaseKey::~DatabaseKey()
{
    wipe(m_password);
    wipe(m_rawKey);
}

DatabaseKey DatabaseKey::derived(std::string password, const Salt &salt)
{
    DatabaseKey key(std::move(password));
    if (key.m_password.empty())
        return key;
    if (key.m_password.size() > static_cast<std::size_t>(INT_MAX))
        throw SQLiteError(SQLITE_TOOBIG, "string or blob too big");
    unsigned char raw[rawKeySize];
    if (!pbkdf2HmacSha512(key.m_password, salt, iterations, OperationStop::current(), raw))
        throw CancellationError();
    static constexpr char hex[] = "0123456789ABCDEF";
    key.m_rawKey.reserve(3 + 2 * rawKeySize);
    key.m_rawKey = "x'";
    for (const unsigned char byte : raw) {
        key.m_rawKey += hex[byte >> 4];
        key.m_rawKey += hex[byte & 0x0F];
    }
    key.m_rawKey += '\'';
    OPENSSL_cleanse(raw, sizeof raw);
    key.m_salt = salt;
    return key;
}

std::optional<DatabaseKey::Salt> DatabaseKey::readSalt(const std::filesystem::path &file)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    Salt salt{};
    std::size_t filled = 0;
    while (filled < salt.size()) {
        const ssize_t got = ::pread(descriptor, salt.data() + filled, salt.size() - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    if (filled != salt.size())
        return std::nullopt;
    return salt;
}

bool DatabaseKey::isDerivedFor(const std::string &password, const Salt &salt) const
{
    return isDerived() && m_salt == salt && m_password == password;
}

sqlite3 *DatabaseKey::open(const std::string &uri, int flags) const
{
    if (isDerived()) {
        try {
            return openKeyed(uri, flags, m_rawKey);
        } catch (const SQLiteError &error) {
            if (!error.isNotADatabase())
                throw;
        }
    }
    return openKeyed(uri, flags, m_password);
}

} // namespace quillbrook
