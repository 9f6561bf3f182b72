#include "database/DatabaseKey.h"

#include "database/CancellationError.h"
#include "database/OperationStop.h"
#include "database/SQLiteConnection.h"
#include "database/SQLiteError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/BareConnection.h"
#include "support/SharedDatabaseTest.h"
#include "support/ThreadState.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillbrook {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;

// Small sample databases (no generated transactions), each written once for the suite.
class DatabaseKeyTest : public support::SharedDatabaseTest<DatabaseKeyTest> {
protected:
    static void SetUpTestSuite() { makeFolder("quillbrook-key"); }

    static fs::path written(const std::string &name, const std::string &password,
                            const std::vector<std::string> &cipherSettings = {})
    {
        const fs::path path = s_folder / (name + ".sqlite");
        if (!fs::exists(path)) {
            fx::FixtureOptions options = support::sampleOptions();
            options.password = password;
            options.cipherSettings = cipherSettings;
            fx::writeDatabase(path.string(), options);
        }
        return path;
    }

    static fs::path sample() { return written("sample", fx::kDefaultPassword); }

    static DatabaseKey derivedFor(const fs::path &file, const std::string &password)
    {
        const auto salt = DatabaseKey::readSalt(file);
        EXPECT_TRUE(salt.has_value());
        return DatabaseKey::derived(password, salt.value_or(DatabaseKey::Salt{}));
    }

    // How an open of `file` ends: the user version, or the SQLite error code.
    static std::string outcome(const fs::path &file, const DatabaseKey &key)
    {
        try {
            return "opened " + std::to_string(SQLiteConnection::open(file.string(), key)->userVersion());
        } catch (const SQLiteError &error) {
            return "error " + std::to_string(error.code());
        }
    }
};

TEST_F(DatabaseKeyTest, TheSaltIsTheFilesFirstSixteenBytes)
{
    const fs::path file = s_folder / "bytes";
    std::ofstream(file, std::ios::binary) << "0123456789abcdefrest of the file";
    const auto salt = DatabaseKey::readSalt(file);
    ASSERT_TRUE(salt);
    EXPECT_EQ(std::string(salt->begin(), salt->end()), "0123456789abcdef");

    const fs::path shorter = s_folder / "short";
    std::ofstream(shorter, std::ios::binary) << "0123456789abcde";
    EXPECT_EQ(DatabaseKey::readSalt(shorter), std::nullopt);
    EXPECT_EQ(DatabaseKey::readSalt(s_folder / "missing"), std::nullopt);

    // Two files written with the same password have their own salts.
    EXPECT_NE(DatabaseKey::readSalt(sample()), DatabaseKey::readSalt(written("same password", fx::kDefaultPassword)));
}

// The key derived here is the one SQLCipher derives itself: SQLCipher opens the file with it in
// the raw key form alone, without the password.
TEST_F(DatabaseKeyTest, TheDerivedKeyIsSQLCiphersOwn)
{
    const DatabaseKey key = derivedFor(sample(), fx::kDefaultPassword);
    ASSERT_TRUE(key.isDerived());
    EXPECT_EQ(key.rawKey().size(), 3 + 2 * DatabaseKey::rawKeySize);
    EXPECT_TRUE(key.rawKey().starts_with("x'"));
    support::BareConnection bare("file:" + sample().string() + "?mode=ro", key.rawKey(),
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    EXPECT_EQ(bare.value("SELECT count(*) FROM accounts"), std::to_string(fx::accountCount(support::sampleOptions())));
    EXPECT_EQ(outcome(sample(), key), "opened 220");
}

// Against libcrypto's PBKDF2 for passwords shorter than, as long as and longer than a SHA-512
// block (the longer ones are hashed first), with multi-byte and NUL characters.
TEST_F(DatabaseKeyTest, TheDerivedKeyIsPBKDF2ForEveryPasswordLength)
{
    DatabaseKey::Salt salt{};
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(0xF1 - 7 * i);
    for (const std::string &password : {std::string("a"), std::string("Pässwörd mit \xF0\x9F\x94\x91"),
                                        std::string("nul\0inside", 10), std::string(127, 'x'), std::string(128, 'y'),
                                        std::string(129, 'z'), std::string(300, 'w')}) {
        SCOPED_TRACE(password.size());
        unsigned char raw[DatabaseKey::rawKeySize];
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                                    static_cast<int>(salt.size()), DatabaseKey::iterations, EVP_sha512(), sizeof raw,
                                    raw),
                  1);
        std::string expected = "x'";
        for (const unsigned char byte : raw) {
            static constexpr char hex[] = "0123456789ABCDEF";
            expected += hex[byte >> 4];
            expected += hex[byte & 0x0F];
        }
        EXPECT_EQ(DatabaseKey::derived(password, salt).rawKey(), expected + "'");
    }
}

TEST_F(DatabaseKeyTest, ADerivedKeyBelongsToOnePasswordAndSalt)
{
    const auto salt = DatabaseKey::readSalt(sample()).value();
    auto other = salt;
    other[0] ^= 1;
    const DatabaseKey key = DatabaseKey::derived("password", salt);
    EXPECT_TRUE(key.isDerivedFor("password", salt));
    EXPECT_FALSE(key.isDerivedFor("password", other));
    EXPECT_FALSE(key.isDerivedFor("Password", salt));
    EXPECT_NE(key.rawKey(), DatabaseKey::derived("password", other).rawKey());
    EXPECT_FALSE(DatabaseKey("password").isDerivedFor("password", salt));
    // An empty password keys nothing, as before: there is nothing to derive from.
    EXPECT_FALSE(DatabaseKey::derived("", salt).isDerived());
}

// A derivation takes a good part of a second: the thread's OperationStop ends it, asked for before
// or from another thread while it runs, and it derives as before once the stop is gone.
TEST_F(DatabaseKeyTest, AStopEndsADerivation)
{
    const auto salt = DatabaseKey::readSalt(sample()).value();
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "asked for before" : "asked for while it derives");
        std::stop_source source;
        if (before)
            source.request_stop();
        const pid_t deriving = gettid();
        std::jthread stopper;
        if (!before) {
            stopper = std::jthread([&] {
                support::waitForProcessorTicks(deriving, 2);
                source.request_stop();
            });
        }
        const OperationStop stop(source.get_token());
        EXPECT_THROW(DatabaseKey::derived("password", salt), CancellationError);
    }
    EXPECT_EQ(DatabaseKey::derived("password", salt).rawKey(), DatabaseKey::derived("password", salt).rawKey());
    EXPECT_TRUE(DatabaseKey::derived("password", salt).isDerivedFor("password", salt));
}

// Whatever the raw key does not open is opened with the password, as SQLCipher alone would: the
// outcome is the password's in every case.
TEST_F(DatabaseKeyTest, TheRawKeyFallsBackToThePasswordWhereItDoesNotFit)
{
    // SQLCipher takes a password in the raw key form as the key itself.
    const std::string rawPassword = "x'" + std::string(64, 'A') + "'";
    struct Case {
        const char *name;
        fs::path file;
        std::string password;
        // Derived for another file's salt (the file was replaced by one with a new salt).
        bool saltOfAnotherFile;
        const char *expected;
    };
    const Case cases[] = {
        {"defaults", sample(), fx::kDefaultPassword, false, "opened 220"},
        {"key of another salt", sample(), fx::kDefaultPassword, true, "opened 220"},
        {"wrong password", sample(), "not the password", false, "error 26"},
        {"password in raw key form", written("raw", rawPassword), rawPassword, false, "opened 220"},
        {"fewer iterations", written("iterations", fx::kDefaultPassword, {"PRAGMA kdf_iter = 64000"}),
         fx::kDefaultPassword, false, "error 26"},
        {"SQLCipher 3 settings", written("compatibility", fx::kDefaultPassword, {"PRAGMA cipher_compatibility = 3"}),
         fx::kDefaultPassword, false, "error 26"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DatabaseKey key = derivedFor(c.saltOfAnotherFile ? written("same password", c.password) : c.file,
                                           c.password);
        EXPECT_EQ(outcome(c.file, DatabaseKey(c.password)), c.expected);
        EXPECT_EQ(outcome(c.file, key), c.expected);
    }
}

// The open of a caller of its own (a writable copy, say) is keyed the same way.
TEST_F(DatabaseKeyTest, OpenGivesAKeyedHandleOrClosesIt)
{
    const DatabaseKey key = derivedFor(sample(), fx::kDefaultPassword);
    sqlite3 *handle = key.open("file:" + sample().string() + "?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    ASSERT_NE(handle, nullptr);
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "SELECT count(*) FROM transactions", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int64(statement, 0), 0);
    sqlite3_finalize(statement);
    sqlite3_close_v2(handle);

    try {
        DatabaseKey("wrong").open("file:" + sample().string() + "?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        ADD_FAILURE() << "a wrong key opened the file";
    } catch (const SQLiteError &error) {
        EXPECT_TRUE(error.isNotADatabase());
        EXPECT_EQ(error.description().find("wrong"), std::string::npos);
    }
}

} // namespace
} // namespace quillbrook
