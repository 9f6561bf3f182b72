/*
 * Runs PasswordStore's keyring lookup and platform::lookupSecret against a PrivateKeyring, which
 * tests fill, clear or lock, or start with no service or one that never answers. lookUp expects
 * exactly one lookup and calls it, so each test reads what the keyring holds at that moment. The
 * cases pin down which item matches and that only valid UTF-8 secrets count. They also show how a
 * locked keyring, an unreachable bus and a silent service are told apart, and that a thread's
 * OperationStop ends a waiting lookup with CancellationError.
 */
#include "database/PasswordStore.h"

#include "database/CancellationError.h"
#include "database/DatabaseError.h"
#include "database/OperationStop.h"

#include "platform/SecretService.h"
#include "support/PrivateKeyring.h"
#include "support/ScopedEnvironment.h"
#include "support/ThrownBy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quillbrook {
namespace {

using support::PrivateKeyring;
using namespace std::chrono_literals;

std::optional<PasswordCandidate> lookUp()
{
    const auto lookups = PasswordStore::lookups();
    EXPECT_EQ(lookups.size(), 1u);
    // at(0) throws on an empty list, so a missing lookup fails the test instead of reading past
    // the end.
    return lookups.at(0)();
}

TEST(PasswordStoreTest, PasswordSourceIsWrittenAsItsName)
{
    EXPECT_EQ(toString(PasswordSource::moneyMoneyKeychain), "moneyMoneyKeychain");
    EXPECT_EQ(passwordSourceFromString("moneyMoneyKeychain"), PasswordSource::moneyMoneyKeychain);
    // Only the exact name parses back; any other text gives nothing.
    EXPECT_EQ(passwordSourceFromString("keychain"), std::nullopt);
}

TEST(PasswordStoreTest, LookupGivesTheItemsSecretOnlyWhenItIsUtf8)
{
    PrivateKeyring keyring;

    struct Case {
        const char *name;
        std::optional<std::string> secret; // nothing: no item
        std::optional<std::string> expected;
    };
    // Valid UTF-8 comes back byte for byte. Invalid bytes, truncated or overlong sequences,
    // surrogates and code points beyond the Unicode range all give no candidate. The lookup does
    // not judge whether the password is right.
    const std::vector<Case> cases = {
        {"ASCII password", "correct horse battery staple", "correct horse battery staple"},
        {"UTF-8 password, bytes kept as stored", "Grüße, Straße 🔑\n", "Grüße, Straße 🔑\n"},
        {"a wrong password is still the item's password", "wrong", "wrong"},
        {"no item", std::nullopt, std::nullopt},
        {"invalid byte", std::string("pass\xff\xfeword"), std::nullopt},
        {"truncated sequence", std::string("pass\xc3"), std::nullopt},
        {"overlong encoding of '/'", std::string("\xc0\xaf"), std::nullopt},
        {"UTF-16 surrogate", std::string("\xed\xa0\x80"), std::nullopt},
        {"above U+10FFFF", std::string("\xf4\x90\x80\x80"), std::nullopt},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared each round so an item from the previous case cannot answer.
        keyring.clear();
        if (test.secret)
            keyring.store(*test.secret);
        const auto candidate = lookUp();
        if (test.expected) {
            ASSERT_TRUE(candidate.has_value());
            EXPECT_EQ(candidate->password, *test.expected);
            EXPECT_EQ(candidate->source, PasswordSource::moneyMoneyKeychain);
        } else {
            EXPECT_EQ(candidate, std::nullopt);
        }
    }
}

TEST(PasswordStoreTest, LookupMatchesServiceAndAccountAndReadsAfreshEachTime)
{
    PrivateKeyring keyring;
    // Items whose account or service differs do not match; only service MoneyMoney with account
    // Auto-Login is looked up.
    keyring.store("other account", {{"service", "MoneyMoney"}, {"account", "Manual"}});
    keyring.store("other service", {{"service", "MoneyMoney Beta"}, {"account", "Auto-Login"}});
    EXPECT_EQ(lookUp(), std::nullopt);

    // Extra attributes on the item do not hide it.
    keyring.store("first", {{"service", "MoneyMoney"}, {"account", "Auto-Login"}, {"xdg:schema", "com.example"}});
    EXPECT_EQ(lookUp(), (PasswordCandidate{"first", PasswordSource::moneyMoneyKeychain}));

    // Nothing is cached: a changed item is seen by the same lookup.
    const auto lookups = PasswordStore::lookups();
    keyring.clear();
    keyring.store("second");
    EXPECT_EQ(lookups.at(0)(), (PasswordCandidate{"second", PasswordSource::moneyMoneyKeychain}));
    keyring.clear();
    EXPECT_EQ(lookups.at(0)(), std::nullopt);
}

TEST(PasswordStoreTest, LookupWorksFromManyThreadsAtOnceAndRepeatedly)
{
    PrivateKeyring keyring;
    keyring.store("shared secret");

    constexpr int threads = 4;
    constexpr int rounds = 8;
    std::vector<int> found(threads, 0);
    {
        // The jthreads join when this block ends, before the counts are read below; each thread
        // writes only its own entry of found.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&found, t] {
                const auto lookups = PasswordStore::lookups();
                for (int round = 0; round < rounds; ++round) {
                    const auto candidate = lookups.at(0)();
                    if (candidate && candidate->password == "shared secret")
                        ++found[t];
                }
            });
        }
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(found[t], rounds) << "thread " << t;
}

TEST(PasswordStoreTest, LockedKeyringIsToldFromAMissingItemAndNeverPrompts)
{
    PrivateKeyring keyring;
    keyring.store("locked away");
    ASSERT_EQ(lookUp(), (PasswordCandidate{"locked away", PasswordSource::moneyMoneyKeychain}));

    keyring.lock();
    // Unlocking would need a prompt, which nobody can answer here: the lookup
    // must come back at once instead of waiting for one, and say that the item
    // is there but locked, which the user mends otherwise than a missing one.
    EXPECT_EQ(support::thrownBy<DatabaseError>([] { lookUp(); }), DatabaseError::keyringLocked());
    // lookupSecret reports separately whether the bus answered, whether the item is locked and the
    // secret, which lets the caller tell locked from missing.
    const platform::SecretLookup found =
        platform::lookupSecret({{"service", "MoneyMoney"}, {"account", "Auto-Login"}}, std::chrono::seconds(5));
    EXPECT_TRUE(found.busReached);
    EXPECT_TRUE(found.locked);
    EXPECT_EQ(found.secret, std::nullopt);

    // A missing item in the locked keyring is still missing, not locked.
    EXPECT_FALSE(platform::lookupSecret({{"service", "Other"}}, std::chrono::seconds(5)).locked);
}

TEST(PasswordStoreTest, NoSecretServiceOnTheBusGivesNoPassword)
{
    // A bus without a Secret Service gives no password rather than an error, unlike a bus that
    // cannot be reached at all.
    PrivateKeyring bus(PrivateKeyring::Service::none);
    EXPECT_EQ(lookUp(), std::nullopt);
}

TEST(PasswordStoreTest, NoSessionBusMeansTheKeyringCouldNotBeReached)
{
    // The address names a socket that does not exist, so no session bus can be reached.
    const support::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillbrook-test/bus");
    // Asked again, it says so again: nothing is remembered.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(support::thrownBy<DatabaseError>([] { lookUp(); }), DatabaseError::keyringUnreachable());
}

TEST(PasswordStoreTest, SecretServiceThatNeverAnswersIsGivenUpAfterTheTimeout)
{
    PrivateKeyring bus(PrivateKeyring::Service::silent);
    const platform::SecretAttributes attributes{{"service", "MoneyMoney"}, {"account", "Auto-Login"}};
    // A service that never answers ends in no secret once the 200 ms time-out passes, with the bus
    // still counted as reached.
    EXPECT_EQ(platform::lookupSecret(attributes, 200ms).secret, std::nullopt);
    // The abandoned calls leave nothing behind that breaks the next look-up.
    const platform::SecretLookup again = platform::lookupSecret(attributes, 200ms);
    EXPECT_EQ(again.secret, std::nullopt);
    EXPECT_TRUE(again.busReached);
}

TEST(PasswordStoreTest, BusThatGoesAwayDuringALookupEndsOnlyTheLookup)
{
    // Held in an optional so the bus can be destroyed while the lookup still waits.
    std::optional<PrivateKeyring> bus(std::in_place, PrivateKeyring::Service::silent);
    std::optional<std::string> secret = "not looked up";
    std::jthread lookup([&secret] {
        // The 60 s time-out is far longer than the test waits, so only the bus going away can end
        // this lookup early.
        secret = platform::lookupSecret({{"service", "MoneyMoney"}, {"account", "Auto-Login"}}, 60s).secret;
    });
    // Once the look-up waits for the service, the bus stops under it.
    for (int i = 0; i < 2000 && bus->unansweredCalls() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(bus->unansweredCalls(), 0);
    bus.reset();
    lookup.join();
    EXPECT_EQ(secret, std::nullopt);
}

// The thread's OperationStop ends a look-up that waits for a Secret Service that never answers: it
// ends with CancellationError, not with "no password" at its time-out.
TEST(PasswordStoreTest, AStopEndsALookupThatWaitsForTheService)
{
    PrivateKeyring bus(PrivateKeyring::Service::silent);
    std::stop_source source;
    std::string outcome;
    std::jthread lookup([&] {
        // The stop is installed inside the lookup's own thread, since each thread sees only its
        // own OperationStop.
        const OperationStop stop(source.get_token());
        // CancellationError is caught before std::exception so that a cancellation is told from
        // other failures, whose message is kept for the assertion output.
        try {
            PasswordStore::lookups().front()();
            outcome = "returned";
        } catch (const CancellationError &) {
            outcome = "cancelled";
        } catch (const std::exception &error) {
            outcome = error.what();
        }
    });
    for (int i = 0; i < 2000 && bus.unansweredCalls() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(bus.unansweredCalls(), 0);
    // Requested only after the call is waiting, so the stop must end a wait already under way.
    source.request_stop();
    lookup.join();
    EXPECT_EQ(outcome, "cancelled");
}

} // namespace
} // namespace quillbrook
