#pragma once

// Small encrypted MoneyMoney databases for the catalog tests: the tables the catalog reads,
// filled by hand-made rows, and helpers to write netstring blobs into SQL.

#include "banking/Catalog.h"
#include "database/SQLiteConnection.h"
#include "fixtures/Encoding.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/Records.h"
#include "support/TemporaryFolder.h"

#include <string>
#include <utility>
#include <vector>

namespace quillbrook::catalogtest {

using support::idsOf;
using support::TemporaryFolder;

// The columns the catalog reads, as MoneyMoney declares them (types inferred).
inline const std::vector<std::string> &catalogSchema()
{
    static const std::vector<std::string> schema = {
        "CREATE TABLE banks(country TEXT, bankcode TEXT, name TEXT, server TEXT, protocol TEXT, login_secret TEXT)",
        "CREATE TABLE account_groups(name TEXT, group_key INTEGER, sort INTEGER, userdata BLOB)",
        "CREATE TABLE accounts(name TEXT, type INTEGER, currency TEXT, iban TEXT, bic TEXT, account TEXT, "
        "bankcode TEXT, owner TEXT, bank_key INTEGER, group_key INTEGER, sort INTEGER, balances BLOB, "
        "pending_balances BLOB, balance_tsp INTEGER, refresh_tsp INTEGER, error TEXT, userdata BLOB, "
        "refresh INTEGER, cred BLOB)",
        "CREATE TABLE category_groups(name TEXT, group_key INTEGER, sort INTEGER, userdata BLOB)",
        "CREATE TABLE categories(name TEXT, type INTEGER, group_key INTEGER, sort INTEGER, color TEXT, rules TEXT, "
        "apply_to_account TEXT, userdata BLOB)",
        "CREATE TABLE transactions(local_account_key INTEGER, amount REAL, name TEXT, a17 TEXT)",
    };
    return schema;
}

// A userdata blob holding only a UUID, as an SQL literal.
inline std::string uuidUserdata(const std::string &uuid)
{
    return fixtures::sqlBlob(fixtures::netstringPairs({{"uuid", fixtures::uuidBytes(uuid)}}));
}

// A userdata blob of key/value pairs, as an SQL literal.
inline std::string userdata(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    return fixtures::sqlBlob(fixtures::netstringPairs(pairs));
}

// Writes an encrypted database with the catalog tables (unless `withSchema` is false) and
// `statements`, opens it the way the database object does and loads the catalog.
inline Catalog loadCatalog(const TemporaryFolder &folder, const std::vector<std::string> &statements,
                           bool withSchema = true)
{
    std::vector<std::string> all = withSchema ? catalogSchema() : std::vector<std::string>{};
    all.insert(all.end(), statements.begin(), statements.end());
    const std::string path = folder.file("catalog.sqlite");
    fixtures::createEncryptedDatabase(path, fixtures::kDefaultPassword, all);
    auto connection = SQLiteConnection::open(path, fixtures::kDefaultPassword);
    return Catalog::load(*connection);
}

// Writes the sample database with 10 generated transactions and loads its catalog.
inline Catalog loadSampleCatalog(const TemporaryFolder &folder)
{
    const std::string path = folder.file("MoneyMoney.sqlite");
    fixtures::FixtureOptions options;
    options.transactions = 10;
    fixtures::writeDatabase(path, options);
    auto connection = SQLiteConnection::open(path, fixtures::kDefaultPassword);
    return Catalog::load(*connection);
}

} // namespace quillbrook::catalogtest
