/*
 * Tests for the agent's settings: fixed names, the shared peer requirements and the SQL and
 * account-sharing settings read from preferences files. Each test gets a fresh folder made by
 * mkdtemp, and XDG_CONFIG_HOME is set to it for the test's duration. The tests write the domain's
 * JSON file straight into that folder, as another process would, and then call the readers. Within
 * one test, each call is expected to see the file as it is at that moment. Files that are broken
 * or hold a value of the wrong kind must make every reader throw PreferencesFileError and must be
 * left byte for byte as they were.
 */
#include "agent/AgentConfiguration.h"

#include "platform/Preferences.h"
#include "platform/PreferencesFileError.h"
#include "support/ThrownBy.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

namespace quillbrook::agent {
namespace {

namespace fs = std::filesystem;

class AgentConfigurationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the six X characters in place, so it needs the writable buffer that
        // pattern.data() gives; a null result means no folder was made, and the test stops there.
        std::string pattern = (fs::temp_directory_path() / "agent-configuration-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // The settings files are looked up under this folder, so each test starts with no
        // preferences file at all.
        configHome.emplace("XDG_CONFIG_HOME", root);
        platform::Preferences::setArguments(std::vector<std::string>{});
    }
    void TearDown() override
    {
        // The environment variable is restored before the folder is removed, so it never names a
        // folder that no longer exists.
        configHome.reset();
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Replaces the preferences file, as the app (another process) does.
    void store(const std::optional<std::string> &contents) const
    {
        const fs::path file = root / "io.corvantis.quillbrook.json";
        // The old file is removed first so that a nullopt contents leaves no file, as in "the app
        // never ran"; fs::remove on a missing file simply returns false.
        fs::remove(file);
        if (contents)
            std::ofstream(file, std::ios::binary) << *contents;
    }

    fs::path root;
    std::optional<support::ScopedEnvironment> configHome;
};

TEST_F(AgentConfigurationTest, Names)
{
    EXPECT_EQ(AgentConfiguration::machServiceName, "io.corvantis.quillbrook.agent");
    EXPECT_EQ(AgentConfiguration::launchAgentPlistName, "io.corvantis.quillbrook.agent.plist");
    EXPECT_EQ(SQLSetting::key, "sql_queries");
    EXPECT_EQ(SQLSetting::domain, "io.corvantis.quillbrook");
    EXPECT_EQ(AccountAccessSetting::allAccountsKey, "all_accounts");
    EXPECT_EQ(AccountAccessSetting::sharedKey, "shared_accounts");
}

TEST_F(AgentConfigurationTest, RequirementsNameTheProgramsInOrder)
{
    EXPECT_EQ(AgentConfiguration::clientRequirement().programs,
              (std::vector<std::string>{"quillbrook-mcp", "quillbrook"}));
    EXPECT_EQ(AgentConfiguration::agentRequirement().programs, (std::vector<std::string>{"quillbrook"}));
    EXPECT_EQ(AgentConfiguration::programName("io.corvantis.quillbrook.mcp"), "quillbrook-mcp");
    EXPECT_EQ(AgentConfiguration::programName("io.corvantis.quillbrook"), "quillbrook");
}

TEST_F(AgentConfigurationTest, RequirementsAreBuiltOnceUnderConcurrentFirstUse)
{
    // Sixteen threads race on first use: even slots take agentRequirement and odd slots take
    // clientRequirement. Passing means all eight even slots hold one address and all eight odd
    // slots another.
    std::vector<const platform::PeerRequirement *> seen(16);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index)
        threads.emplace_back([&seen, index] {
            seen[index] = index % 2 ? &AgentConfiguration::clientRequirement() : &AgentConfiguration::agentRequirement();
        });
    for (auto &thread : threads)
        thread.join();
    for (std::size_t index = 0; index < seen.size(); ++index)
        EXPECT_EQ(seen[index], index % 2 ? seen[1] : seen[0]);
}

TEST_F(AgentConfigurationTest, SettingsReadFromThePreferences)
{
    struct Case {
        const char *name;
        std::optional<std::string> file;
        bool sql;
        bool allAccounts;
        std::set<std::string> shared;
    };
    // These cases show that sql is true only when both sql_queries and all_accounts are true; for
    // example, "SQL on but only some accounts" yields false. Shared accounts are kept as a set
    // even when all accounts are shared.
    const std::vector<Case> cases = {
        {"the app never ran", std::nullopt, false, false, {}},
        {"SQL on and all accounts", R"({"sql_queries": true, "all_accounts": true})", true, true, {}},
        {"SQL on but only some accounts", R"({"sql_queries": true, "all_accounts": false, "shared_accounts": ["A"]})",
         false, false, {"A"}},
        {"SQL on, all accounts missing", R"({"sql_queries": true})", false, false, {}},
        {"SQL off", R"({"sql_queries": false, "all_accounts": true})", false, true, {}},
        {"shared accounts kept with all accounts", R"({"all_accounts": true, "shared_accounts": ["A", "B"]})", false,
         true, {"A", "B"}},
        {"duplicates collapse", R"({"shared_accounts": ["A", "B", "A"]})", false, false, {"A", "B"}},
        {"an empty list", R"({"shared_accounts": []})", false, false, {}},
        {"other keys of any kind", R"({"all_accounts": true, "updates_betas": "yes", "x": [1]})", false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.file);
        EXPECT_EQ(SQLSetting::isOn(SQLSetting::domain), c.sql);
        EXPECT_EQ(AccountAccessSetting::current(SQLSetting::domain), (AccountAccess{c.allAccounts, c.shared}));
    }
}

// A file the readers cannot take is never read as "nothing shared": every reader names the file and
// what is wrong, and nothing is written over it.
TEST_F(AgentConfigurationTest, ABrokenFileOrAValueOfAnotherKindIsReported)
{
    struct Case {
        const char *name;
        std::string file;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"JSON cut short", R"({"shared_accounts":["A"],"sql_queries":true,"all_accounts": tru)",
         "it is not valid JSON (parse error at line 1, column"},
        {"SQL stored as a text", R"({"sql_queries": "true", "all_accounts": true})",
         "\"sql_queries\" must be true or false, but it is a string"},
        {"SQL stored as a number", R"({"sql_queries": 1, "all_accounts": true})",
         "\"sql_queries\" must be true or false, but it is a number"},
        {"all accounts as a text", R"({"sql_queries": true, "all_accounts": "yes"})",
         "\"all_accounts\" must be true or false, but it is a string"},
        {"one text instead of a list", R"({"shared_accounts": "A"})",
         "\"shared_accounts\" must be a list of texts, but it is a string"},
        {"a list with a number", R"({"shared_accounts": ["A", 2]})",
         "\"shared_accounts\" must be a list of texts, but it holds a number"},
        {"a list with null", R"({"shared_accounts": ["A", null]})",
         "\"shared_accounts\" must be a list of texts, but it holds null"},
    };
    const fs::path path = root / "io.corvantis.quillbrook.json";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.file);
        const auto checkText = [&](const platform::PreferencesFileError &error) {
            const std::string text = error.what();
            // The message is searched by substring because the parse-error case stops at "column",
            // before a position that is not checked.
            EXPECT_NE(text.find("settings file " + path.string() + " cannot be used: " + c.problem), std::string::npos)
                << text;
            EXPECT_NE(text.find("Fix the file, or remove it"), std::string::npos) << text;
        };
        checkText(support::thrownBy<platform::PreferencesFileError>(
            [] { AccountAccessSetting::current(SQLSetting::domain); }));
        checkText(support::thrownBy<platform::PreferencesFileError>([] { SQLSetting::isOn(SQLSetting::domain); }));
        // A write through the shared settings must refuse as well. The byte comparison that
        // follows proves that neither the readers nor the refused write touched the file.
        EXPECT_THROW(sharedSettings(SQLSetting::domain).setValue(AccountAccessSetting::allAccountsKey, true),
                     platform::PreferencesFileError);
        std::ifstream stream(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), c.file);
    }
}

TEST_F(AgentConfigurationTest, AChangeShowsAtTheNextCall)
{
    store(R"({"sql_queries": true, "all_accounts": true})");
    EXPECT_TRUE(SQLSetting::isOn(SQLSetting::domain));
    // Only all_accounts is written, yet SQL reads as off right afterwards. This shows that isOn
    // depends on both keys and that nothing read before the write is reused.
    platform::Preferences(std::string(SQLSetting::domain)).setValue(AccountAccessSetting::allAccountsKey, false);
    EXPECT_FALSE(SQLSetting::isOn(SQLSetting::domain));
    EXPECT_FALSE(AccountAccessSetting::current(SQLSetting::domain).allAccounts);
}

TEST_F(AgentConfigurationTest, DomainsAreSeparateFiles)
{
    // Another domain's settings live in a file named after that domain in the same folder, so they
    // turn SQL on only for that domain.
    std::ofstream(root / "other.domain.json") << R"({"sql_queries": true, "all_accounts": true})";
    EXPECT_TRUE(SQLSetting::isOn("other.domain"));
    EXPECT_FALSE(SQLSetting::isOn(SQLSetting::domain));
}

} // namespace
} // namespace quillbrook::agent
