#pragma once

// Database objects over sample MoneyMoney databases written by the fixture generator. Needs no
// test framework: the benchmarks use it as well.

#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "fixtures/MoneyMoneyFixture.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace quillbrook::support {

// UUIDs of accounts and account groups of the sample database.
inline constexpr const char *kGiroUuid = "b5e9758a-c555-49b7-b4c0-e44d43e8a4d8";       // Girokonto (account 1)
inline constexpr const char *kTagesgeldUuid = "498ebf9b-411c-4544-bdb1-f2fe4c232789";  // Tagesgeld
inline constexpr const char *kCreditCardUuid = "42ed4647-436c-4ff8-90dd-44f0cda483b7"; // Kreditkarte
inline constexpr const char *kDepotUuid = "f5460272-dbca-4f1c-ab59-0282a4cd663e";      // Depot
inline constexpr const char *kCardsGroupUuid = "d9fcd8fe-33a1-4125-aabf-90963cc9bca3"; // Privat\Karten
inline constexpr const char *kBusinessGroupUuid = "7635665a-58a4-4dac-b325-c3dd06b89952"; // Geschäftlich
inline constexpr const char *kDepotsGroupUuid = "9bbed7f0-a22c-4978-94a8-31dd0ed935c2";   // Depots

// The sample database without generated transactions: only the hand-made rows of the facts headers.
fixtures::FixtureOptions sampleOptions(int userVersion = fixtures::kKnownUserVersion);

// A database object over the live file `live` that shares `access` and makes its snapshots in
// `snapshots`; its one password lookup answers the fixture's password.
std::shared_ptr<MoneyMoneyDatabase> openDatabase(const std::filesystem::path &live,
                                                 const std::filesystem::path &snapshots,
                                                 AccountAccess access = AccountAccess::all());

// Sharing of only the accounts and groups with these UUIDs.
AccountAccess sharingOnly(std::set<std::string> uuids);

} // namespace quillbrook::support
