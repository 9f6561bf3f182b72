// The setup model's checks and sharing choice, on sample databases of the fixture generator, a
// private keyring and a private preferences folder.

// glib names a struct member "signals", which Qt defines as a keyword: glib goes first.
#include "support/PrivateKeyring.h"

#include "ModelTesting.h"

#include "agent/AgentConfiguration.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/OperationStop.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "model/DatabaseCounts.h"
#include "model/SetupModel.h"
#include "platform/AgentService.h"
#include "platform/FileClone.h"
#include "clients/ClientConfiguration.h"
#include "support/MoneyMoneyWriting.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "support/Unprivileged.h"
#include "texts/AppLinuxTexts.h"
#include "windows/CheckRow.h"
#include "windows/SetupView.h"

#include <QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stop_token>
#include <sys/stat.h>

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;
using apptest::await;
using apptest::FakeAgentService;
using nlohmann::json;
using Kind = DatabaseState::Kind;

class SetupModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        templates = std::make_unique<support::TemporaryFolder>("quillbrook-model");
        fixtures::writeDatabase((templates->path() / "sample.sqlite").string(), options());
    }
    static void TearDownTestSuite() { templates.reset(); }

    static fixtures::FixtureOptions options()
    {
        fixtures::FixtureOptions options;
        options.transactions = 40;
        return options;
    }

    void SetUp() override
    {
        fs::create_directories(config);
        keyring.store(fixtures::kDefaultPassword);
    }

    void placeDatabase() const
    {
        fs::create_directories(live.parent_path());
        fs::copy_file(templates->path() / "sample.sqlite", live, fs::copy_options::overwrite_existing);
    }

    SetupServices services(MoneyMoneyDatabase::AccessFunction access = [] { return AccountAccess::all(); })
    {
        SetupServices services;
        services.agentService = agentService;
        services.agentStatus = [](std::chrono::nanoseconds) { return std::optional<agent::AgentStatus>(); };
        services.quitIfIdle = [](std::chrono::nanoseconds) { return std::optional<bool>(); };
        services.location = MoneyMoneyLocation{live};
        // The app's own object: every account, the keyring's password.
        services.database = MoneyMoneyDatabase::create(std::move(access),
                                                        SnapshotManager(services.location, root.path() / "snapshots"),
                                                        std::chrono::hours(1), PasswordStore::lookups);
        services.programFolder = "/opt/quillbrook";
        services.preferencesDomain = std::string(agent::SQLSetting::domain);
        services.applicationActive = [] { return true; };
        return services;
    }

    json storedPreferences() const
    {
        std::ifstream file(config / "io.corvantis.quillbrook.json");
        return json::parse(file);
    }

    static inline std::unique_ptr<support::TemporaryFolder> templates;

    support::TemporaryFolder root{"quillbrook-model"};
    fs::path live = fixtures::databasePath((root.path() / "home").string());
    fs::path config = root.path() / "config";
    support::ScopedEnvironment configHome{"XDG_CONFIG_HOME", config.string()};
    support::PrivateKeyring keyring;
    std::shared_ptr<FakeAgentService> agentService = std::make_shared<FakeAgentService>();
};

TEST_F(SetupModelTest, CheckIsReadyWithTheDatabaseCountsAndLoadsTheCatalog)
{
    placeDatabase();
    SetupModel model(services(), false);
    std::vector<Kind> seen;
    QObject::connect(&model, &SetupModel::databaseChanged, [&] { seen.push_back(model.database().kind); });

    await([&](auto done) { model.checkDatabase(done); });

    ASSERT_EQ(model.database().kind, Kind::ready) << model.database().failure.toStdString();
    EXPECT_EQ(model.database().accounts, static_cast<long long>(fixtures::accountCount(options())));
    EXPECT_EQ(model.database().transactions, static_cast<long long>(fixtures::transactionCount(options())));
    EXPECT_EQ(model.database().status->databasePath, live.string());
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::checking, Kind::ready}));
    ASSERT_TRUE(model.catalog());
    EXPECT_EQ(model.catalog()->accounts.size(), fixtures::accountCount(options()));
}

// The keyring's two failures get texts that say what to do on Linux; any other failure is the
// error's own description. A failed check leaves the catalog as it was.
TEST_F(SetupModelTest, FailedChecksSayWhatToDoAndKeepTheCatalog)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::function<std::string()> text;
    };
    const std::vector<Case> cases = {
        {"wrong password", [&] { keyring.store("not the password"); },
         [] { return std::string(AppLinuxTexts::wrongPassword.onLinux); }},
        {"no keyring item", [&] { keyring.clear(); }, [] { return std::string(AppLinuxTexts::noPassword.onLinux); }},
        {"no database file", [&] { fs::remove(live); },
         [&] {
             // What the database object itself says about the missing file.
             try {
                 services().database->status();
             } catch (const Error &error) {
                 return error.description();
             }
             return std::string("(no error)");
         }},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        placeDatabase();
        keyring.store(fixtures::kDefaultPassword);
        SetupModel model(services(), false);
        await([&](auto done) { model.checkDatabase(done); });
        ASSERT_EQ(model.database().kind, Kind::ready);
        const auto catalog = model.catalog();

        testCase.arrange();
        // A new object, as after the app's idle close: nothing of the good open is kept.
        SetupModel fresh(services(), false);
        fresh.setCatalog(catalog);
        await([&](auto done) { fresh.checkDatabase(done); });

        EXPECT_EQ(fresh.database().kind, Kind::failed);
        EXPECT_EQ(fresh.database().failure.toStdString(), testCase.text());
        ASSERT_TRUE(fresh.catalog());
        EXPECT_EQ(fresh.catalog()->accounts.size(), catalog->accounts.size());
    }
}

// "Check" asks the keyring again, as a start does: a password removed or changed while the
// database is open shows at once, and so does one stored again.
TEST_F(SetupModelTest, CheckReadsTheKeyringAgainWhileTheDatabaseIsOpen)
{
    placeDatabase();
    SetupModel model(services(), false);
    SetupView view(model);
    await([&](auto done) { model.refresh(done); });
    ASSERT_EQ(model.database().kind, Kind::ready) << model.database().failure.toStdString();

    struct Step {
        const char *name;
        std::function<void()> change;
        Kind kind;
        std::string failure;
    };
    const std::vector<Step> steps = {
        {"the item cleared", [&] { keyring.clear(); }, Kind::failed, std::string(AppLinuxTexts::noPassword.onLinux)},
        {"the password stored again", [&] { keyring.store(fixtures::kDefaultPassword); }, Kind::ready, ""},
        {"another password stored", [&] { keyring.store("not the password"); }, Kind::failed,
         std::string(AppLinuxTexts::wrongPassword.onLinux)},
        {"the right one back", [&] { keyring.store(fixtures::kDefaultPassword); }, Kind::ready, ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        QPushButton *check = view.databaseRow()->button("Check");
        ASSERT_NE(check, nullptr);
        check->click();
        apptest::processEventsUntil([&] { return model.database().kind != Kind::checking; });
        EXPECT_EQ(model.database().kind, step.kind);
        EXPECT_EQ(model.database().failure.toStdString(), step.failure);
        EXPECT_EQ(view.databaseRow()->state(), step.kind == Kind::ready ? CheckRow::State::ok : CheckRow::State::failed);
        if (step.kind == Kind::failed) {
            EXPECT_EQ(view.databaseRow()->detail().toStdString(), step.failure);
        }
    }
}

// Counts the threads marked and those of them that ended: a thread's thread_local objects are
// destroyed as it ends, with what SQLCipher and OpenSSL keep for it.
struct ThreadEnd {
    static void mark() { s_own.set(); }

    static inline std::atomic<int> marked{0};
    static inline std::atomic<int> ended{0};

private:
    struct Own {
        bool isSet = false;
        void set()
        {
            if (!isSet) {
                isSet = true;
                ++marked;
            }
        }
        ~Own()
        {
            if (isSet)
                ++ended;
        }
    };
    static thread_local Own s_own;
};
thread_local ThreadEnd::Own ThreadEnd::s_own;

// The threads that worked on the database have ended once the model is gone, so what SQLCipher and
// OpenSSL kept for them is freed by then. A thread of Qt's pool lives on and may end only while the
// process exits, after OpenSSL's own clean-up, which leaves that thread's state behind.
TEST_F(SetupModelTest, TheThreadsOfTheDatabaseWorkHaveEndedOnceTheModelIsGone)
{
    // Each thread on which the database object reads the sharing choice counts itself, and counts
    // again as it ends.
    const auto counted = [] {
        ThreadEnd::mark();
        return AccountAccess::all();
    };
    placeDatabase();
    {
        SetupModel model(services(counted), false);
        await([&](auto done) { model.refresh(done); });
        ASSERT_EQ(model.database().kind, Kind::ready) << model.database().failure.toStdString();
        await([&](auto done) { model.checkDatabase(done); });
        ASSERT_EQ(model.database().kind, Kind::ready);
    }
    EXPECT_GT(ThreadEnd::marked.load(), 0);
    EXPECT_EQ(ThreadEnd::ended.load(), ThreadEnd::marked.load());
}

// The app quits while its check waits for MoneyMoney, who writes all the while: the model's end
// stops the check there and then, rather than after that wait's own end (10 s), and no further
// try for a consistent copy begins; the database object serves the next caller.
TEST_F(SetupModelTest, AModelGoneDuringACheckStopsTheCheckAtOnce)
{
    placeDatabase();
    std::atomic<bool> writing{true};
    std::atomic<int> tries{0};
    std::atomic<int> triesAtStop{-1};
    // Made on the check's thread at its first try: notes how many tries had begun when it was stopped.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    SetupServices services = this->services();
    SnapshotManager snapshots(services.location, root.path() / "snapshots");
    snapshots.retryInterval = std::chrono::milliseconds(1);
    snapshots.clone = [&](const std::string &source, const std::string &target) {
        if (!writing)
            return platform::cloneFile(source, target);
        if (tries++ == 0)
            onStop.emplace(OperationStop::current(), [&] { triesAtStop = tries.load(); });
        const int copied = platform::cloneFile(source, target);
        // MoneyMoney writes during the copy: it is not consistent.
        support::nudgeModification(source);
        return copied;
    };
    services.database = MoneyMoneyDatabase::create([] { return AccountAccess::all(); }, snapshots,
                                                   std::chrono::hours(1), PasswordStore::lookups);
    {
        SetupModel model(services, false);
        model.checkDatabase();
        apptest::processEventsUntil([&] { return tries >= 2; });
    }
    EXPECT_GE(triesAtStop.load(), 2) << "the check was not stopped";
    // One try may begin between the check's look at the stop and the stop.
    EXPECT_LE(tries.load() - triesAtStop.load(), 1);
    writing = false;
    EXPECT_EQ(services.database->status().userVersion, options().userVersion);
}

TEST(DatabaseCountsTest, OnlyAFirstRowOfTwoIntegersIsRead)
{
    const auto row = [](std::vector<SQLValue> values) { return QueryResult{{"a", "b"}, {std::move(values)}, false}; };
    EXPECT_EQ(DatabaseCounts::read(row({SQLValue::integer(3), SQLValue::integer(1200)})), (DatabaseCounts{3, 1200}));
    EXPECT_EQ(DatabaseCounts::read(QueryResult{{"a", "b"}, {}, false}), std::nullopt);
    EXPECT_EQ(DatabaseCounts::read(row({SQLValue::integer(3)})), std::nullopt);
    EXPECT_EQ(DatabaseCounts::read(row({SQLValue::text("3"), SQLValue::integer(1)})), std::nullopt);
    EXPECT_EQ(DatabaseCounts::read(row({SQLValue::integer(3), SQLValue::real(1.0)})), std::nullopt);
    EXPECT_EQ(DatabaseCounts::read(row({SQLValue::null(), SQLValue::integer(1)})), std::nullopt);
}

// A missing database changes only access; once it is there, the next refresh checks it. A failed
// check is not repeated by refresh; a ready one gets its catalog reloaded, or kept when that fails.
TEST_F(SetupModelTest, RefreshChecksOnlyTheFirstTimeAccessIsGrantedAndReloadsTheCatalog)
{
    SetupModel model(services(), false);
    await([&](auto done) { model.refresh(done); });
    EXPECT_EQ(model.access(), MoneyMoneyLocation::Access::databaseNotFound);
    EXPECT_EQ(model.database().kind, Kind::unchecked);

    placeDatabase();
    await([&](auto done) { model.refresh(done); });
    EXPECT_EQ(model.access(), MoneyMoneyLocation::Access::granted);
    ASSERT_EQ(model.database().kind, Kind::ready);

    int catalogs = 0;
    QObject::connect(&model, &SetupModel::catalogChanged, [&] { ++catalogs; });
    await([&](auto done) { model.refresh(done); });
    EXPECT_EQ(catalogs, 1);

    const auto kept = model.catalog();
    fs::remove(live);
    // The held snapshot stays valid for the object; a new one over a missing file fails.
    SetupServices broken = services();
    SetupModel reloading(broken, false);
    reloading.setDatabase(model.database());
    reloading.setCatalog(kept);
    await([&](auto done) { reloading.refresh(done); });
    EXPECT_EQ(reloading.access(), MoneyMoneyLocation::Access::databaseNotFound);
    EXPECT_EQ(reloading.database().kind, Kind::ready);
    ASSERT_TRUE(reloading.catalog());
    EXPECT_EQ(reloading.catalog()->accounts.size(), kept->accounts.size());

    placeDatabase();
    keyring.store("not the password");
    SetupModel failing(services(), false);
    await([&](auto done) { failing.refresh(done); });
    ASSERT_EQ(failing.database().kind, Kind::failed);
    keyring.store(fixtures::kDefaultPassword);
    await([&](auto done) { failing.refresh(done); });
    EXPECT_EQ(failing.database().kind, Kind::failed);
    await([&](auto done) { failing.checkDatabase(done); });
    EXPECT_EQ(failing.database().kind, Kind::ready);
}

// The database row follows the read that brings the catalogue: once MoneyMoney's file holds one
// more account, the refresh that lists it in the catalogue (the Settings window's accounts) also
// counts it, with the file's new date, without a press on "Check". One that finds nothing new
// leaves the row as it is.
TEST_F(SetupModelTest, ARefreshCountsWhatTheCatalogueItReadsAgainHolds)
{
    placeDatabase();
    SetupModel model(services(), false);
    await([&](auto done) { model.refresh(done); });
    ASSERT_EQ(model.database().kind, Kind::ready) << model.database().failure.toStdString();
    ASSERT_EQ(model.database().accounts, static_cast<long long>(fixtures::accountCount(options())));

    // MoneyMoney writes the file with an account added, a minute later.
    fixtures::FixtureOptions added = options();
    added.accounts = options().accounts + 1;
    fixtures::writeDatabase(live.string(), added);
    const auto modified = fs::last_write_time(live) + std::chrono::minutes(1);
    fs::last_write_time(live, modified);
    const auto expected = static_cast<long long>(fixtures::accountCount(added));
    ASSERT_EQ(expected, static_cast<long long>(fixtures::accountCount(options())) + 1);

    await([&](auto done) { model.refresh(done); });
    ASSERT_EQ(model.database().kind, Kind::ready) << model.database().failure.toStdString();
    EXPECT_EQ(model.database().accounts, expected);
    EXPECT_EQ(model.database().transactions, static_cast<long long>(fixtures::transactionCount(added)));
    EXPECT_EQ(model.database().status->databaseModified, std::chrono::file_clock::to_sys(modified));
    ASSERT_TRUE(model.catalog());
    EXPECT_EQ(static_cast<long long>(model.catalog()->accounts.size()), expected);

    int databases = 0;
    QObject::connect(&model, &SetupModel::databaseChanged, [&] { ++databases; });
    await([&](auto done) { model.refresh(done); });
    EXPECT_EQ(databases, 0);
    EXPECT_EQ(model.database().accounts, expected);
}

TEST_F(SetupModelTest, SharingIsWrittenAsBothKeysInOneReplaceAndEqualValuesNotifyNobody)
{
    // Other keys of the file stay.
    std::ofstream(config / "io.corvantis.quillbrook.json") << R"({"sql_queries": true})";
    SetupModel model(services(), false);
    EXPECT_EQ(model.sharing(), (AccountAccess{false, {}}));
    int notified = 0;
    QObject::connect(&model, &SetupModel::sharingChanged, [&] { ++notified; });

    model.setSharing(AccountAccess{false, {"B", "A", "C"}});
    EXPECT_EQ(storedPreferences(), json::parse(R"({"all_accounts":false,"shared_accounts":["A","B","C"],"sql_queries":true})"));
    EXPECT_EQ(notified, 1);

    model.setSharing(AccountAccess{true, {"A", "B", "C"}});
    EXPECT_EQ(storedPreferences(), json::parse(R"({"all_accounts":true,"shared_accounts":["A","B","C"],"sql_queries":true})"));
    EXPECT_EQ(notified, 2);

    struct stat before{};
    ASSERT_EQ(stat((config / "io.corvantis.quillbrook.json").c_str(), &before), 0);
    model.setSharing(AccountAccess{true, {"A", "B", "C"}});
    struct stat after{};
    ASSERT_EQ(stat((config / "io.corvantis.quillbrook.json").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "an equal value is written all the same";
    EXPECT_EQ(notified, 2);
    EXPECT_FALSE(model.settingsError());

    // A new model starts from what is stored.
    SetupModel next(services(), false);
    EXPECT_EQ(next.sharing(), (AccountAccess{true, {"A", "B", "C"}}));
}

TEST_F(SetupModelTest, ADemoModelWritesNoPreferenceAndNamesTheInstalledServer)
{
    std::ofstream(config / "io.corvantis.quillbrook.json") << R"({"all_accounts": true})";
    SetupModel demo(services(), true);
    EXPECT_EQ(demo.sharing(), (AccountAccess{false, {}}));
    demo.setSharing(AccountAccess{false, {"A"}});
    EXPECT_EQ(storedPreferences(), json::parse(R"({"all_accounts": true})"));
    EXPECT_EQ(demo.serverURL(), "/usr/lib/quillbrook/quillbrook-mcp");
    EXPECT_EQ(SetupModel(services(), false).serverURL(), "/opt/quillbrook/quillbrook-mcp");

    // Nothing is probed or contacted.
    await([&](auto done) { demo.refresh(done); });
    await([&](auto done) { demo.setUpAgent(done); });
    EXPECT_FALSE(demo.access());
    EXPECT_TRUE(agentService->calls().empty());
}

// A folder the user cannot write (a read-only or full home): no crash, the choice on show is what
// the agents get, and the window has a reason to show.
TEST_F(SetupModelTest, AFailedWriteKeepsTheStoredChoiceOnShowAndSaysWhy)
{
    std::ofstream(config / "io.corvantis.quillbrook.json") << R"({"all_accounts": false, "shared_accounts": ["X"]})";
    chmod((config / "io.corvantis.quillbrook.json").c_str(), 0644);
    chmod(config.c_str(), 0555);
    chmod(root.path().c_str(), 0755);
    const SetupServices setup = services();

    const int result = support::runUnprivileged([&] {
        SetupModel model(setup, false);
        int notified = 0;
        QObject::connect(&model, &SetupModel::sharingChanged, [&] { ++notified; });
        int settingsErrors = 0;
        QObject::connect(&model, &SetupModel::settingsErrorChanged, [&] { ++settingsErrors; });
        if (model.sharing() != AccountAccess{false, {"X"}})
            return 1;
        model.setSharing(AccountAccess::all());
        if (model.sharing() != AccountAccess{false, {"X"}})
            return 2;
        if (!model.settingsError() || !model.settingsError()->startsWith("The setting could not be saved: "))
            return 3;
        if (notified != 0 || settingsErrors != 1)
            return 4;
        return 0;
    });
    chmod(config.c_str(), 0755);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(storedPreferences(), json::parse(R"({"all_accounts": false, "shared_accounts": ["X"]})"));
}

// A settings file the app cannot use is the user's text: it is shown as the reason nothing is
// shared, every write is refused with that reason where failed settings are shown, and its bytes
// stay as they are. Once the user mends it, the next refresh reads it.
TEST_F(SetupModelTest, ASettingsFileThatCannotBeUsedIsShownAndNeverWrittenOver)
{
    const fs::path file = config / "io.corvantis.quillbrook.json";
    const std::string broken = R"({"shared_accounts":["A1B2"],"sql_queries":true,"all_accounts": tru)";
    for (const std::string &contents : {broken, std::string(R"({"all_accounts": "yes"})")}) {
        SCOPED_TRACE(contents);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
        SetupModel model(services(), false);
        ASSERT_TRUE(model.settingsFileError());
        EXPECT_TRUE(model.settingsFileError()->startsWith("Quillbrook's settings file " +
                                                          QString::fromStdString(file.string()) + " cannot be used: "))
            << model.settingsFileError()->toStdString();
        EXPECT_EQ(model.sharing(), AccountAccess{});

        model.setSharing(AccountAccess{false, {"B"}});
        EXPECT_EQ(model.sharing(), AccountAccess{});
        ASSERT_TRUE(model.settingsError());
        EXPECT_EQ(*model.settingsError(), "The setting could not be saved: " + *model.settingsFileError());
        std::ifstream stream(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), contents);
    }

    SetupModel model(services(), false);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({"all_accounts": false, "shared_accounts": ["A"]})";
    int changes = 0;
    QObject::connect(&model, &SetupModel::sharingChanged, [&] { ++changes; });
    await([&](auto done) { model.refresh(done); });
    EXPECT_EQ(model.settingsFileError(), std::nullopt);
    EXPECT_EQ(model.sharing(), (AccountAccess{false, {"A"}}));
    EXPECT_EQ(changes, 1);
}

// The settings file may be a link to any file, a key file among them: what the app shows about it
// (and agents read the same reason) says where and how the text breaks, never what it holds.
TEST_F(SetupModelTest, ASettingsFileErrorQuotesNoneOfWhatTheFileHolds)
{
    const std::string secret = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";
    const fs::path credentials = root.path() / "credentials";
    std::ofstream(credentials) << "\"aws_secret_access_key=" << secret << "\nregion=eu\n";
    fs::create_symlink(credentials, config / "io.corvantis.quillbrook.json");

    SetupModel model(services(), false);
    model.setSharing(AccountAccess::all());
    ASSERT_TRUE(model.settingsFileError());
    ASSERT_TRUE(model.settingsError());
    for (const QString &shown : {*model.settingsFileError(), *model.settingsError()}) {
        EXPECT_TRUE(shown.contains("parse error at line 2, column 0")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("aws_secret")) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QString::fromStdString(secret.substr(0, 4)))) << shown.toStdString();
    }
}

// The keyring's other two failures: a locked keyring, and none reachable from the app's own session.
TEST_F(SetupModelTest, ALockedOrUnreachableKeyringSaysWhatToDoInTheApp)
{
    placeDatabase();
    {
        const support::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillbrook/bus");
        SetupModel model(services(), false);
        await([&](auto done) { model.checkDatabase(done); });
        EXPECT_EQ(model.database().failure.toStdString(), AppLinuxTexts::keyringUnreachable);
        EXPECT_EQ(model.database().failure.indexOf("MCP client"), -1);
    }
    keyring.lock();
    SetupModel model(services(), false);
    await([&](auto done) { model.checkDatabase(done); });
    EXPECT_EQ(model.database().failure.toStdString(), AppLinuxTexts::keyringLocked);
}

// A program folder whose name is no UTF-8 cannot be written into a text as it is: it is refused
// with the unsafe-folder text, and nothing is installed.
TEST_F(SetupModelTest, AProgramFolderThatIsNoUtf8IsRefusedForClients)
{
    SetupServices setup = services();
    setup.programFolder = "/opt/caf\xe9/quillbrook";
    SetupModel model(setup, false);
    ASSERT_TRUE(model.serverPathRefusal());
    EXPECT_EQ(model.serverPathRefusal()->toStdString(), platform::AgentService::unsafeFolderText);
    model.install(ClientConfiguration::claudeDesktop);
    EXPECT_EQ(model.installError(), model.serverPathRefusal());

    for (const std::string folder : {"/opt/quillbrook", "/opt/Café \"quoted\" it's"}) {
        setup.programFolder = folder;
        EXPECT_EQ(SetupModel(setup, false).serverPathRefusal(), std::nullopt) << folder;
    }
    EXPECT_EQ(SetupModel(true).serverPathRefusal(), std::nullopt);
}

TEST(SetupModelDemoTest, DemoModelsShowTheWindowShotsSampleState)
{
    const auto ready = SetupModel::demo(MoneyMoneyLocation::Access::granted);
    EXPECT_TRUE(ready->isDemo());
    EXPECT_EQ(ready->agentStatus(), platform::AgentService::Status::enabled);
    ASSERT_EQ(ready->database().kind, Kind::ready);
    EXPECT_EQ(ready->database().accounts, 12);
    EXPECT_EQ(ready->database().transactions, 8431);
    EXPECT_TRUE(ready->database().status->schemaVerified);
    ASSERT_TRUE(ready->catalog());
    EXPECT_EQ(ready->catalog()->accounts.size(), 12u);
    EXPECT_EQ(ready->catalog()->visibleAccounts(ready->sharing()).size(), 5u);
    ASSERT_TRUE(ready->agentInfo());
    ASSERT_EQ(ready->agentInfo()->sessions.size(), 1u);
    EXPECT_EQ(ready->agentInfo()->sessions[0].client, "Claude");

    const auto blocked = SetupModel::demo(MoneyMoneyLocation::Access::denied);
    EXPECT_EQ(blocked->access(), MoneyMoneyLocation::Access::denied);
    EXPECT_EQ(blocked->database().kind, Kind::unchecked);
    EXPECT_FALSE(blocked->catalog());
    ASSERT_TRUE(blocked->agentInfo());
    EXPECT_TRUE(blocked->agentInfo()->sessions.empty());
    EXPECT_FALSE(blocked->agentInfo()->bundlePath);
}

} // namespace
} // namespace quillbrook::app
