#pragma once

// What the reply tests share: a time zone set for one test, and sample MoneyMoney databases with
// database objects over them (the shared test support pieces, under the names these tests use).

#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SnapshotManager.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/FixtureDatabase.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook::replytest {

// Sets TZ for its lifetime and restores the previous value.
using support::TimeZone;

// Central European time with its summer time, as a POSIX rule (needs no zone files).
inline constexpr const char *kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// A folder of its own, removed at the end.
using support::TemporaryFolder;

// The sample database without generated transactions.
using support::sampleOptions;

// A database object over the live file with the fixture's password and the given sharing.
using support::openDatabase;

// The sample database's UUID of the Girokonto (account 1, group Privat\Girokonten).
using support::kGiroUuid;

} // namespace quillbrook::replytest
