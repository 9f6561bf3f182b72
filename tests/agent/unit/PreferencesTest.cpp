#include "platform/Preferences.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;

using support::ScopedEnvironment;

class PreferencesTest : public testing::Test {
protected:
    void SetUp() override { Preferences::setArguments(std::vector<std::string>{}); }
    void TearDown() override { Preferences::setArguments(std::vector<std::string>{}); }

    fs::path file() const { return root / "config" / "io.corvantis.quillbrook.json"; }

    void writeFile(const std::string &contents) const
    {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << contents;
    }

    std::string readFile() const
    {
        std::ifstream stream(file(), std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        return buffer.str();
    }

    support::TemporaryFolder folder{"preferences-test"};
    fs::path root = folder.path();
    ScopedEnvironment config{"XDG_CONFIG_HOME", (root / "config").string()};
    Preferences preferences{"io.corvantis.quillbrook"};
};

TEST_F(PreferencesTest, FileLivesInTheConfigFolder)
{
    EXPECT_EQ(preferences.filePath(), file());

    // A relative XDG_CONFIG_HOME is not to be used, as the base directory rules say.
    ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
    ScopedEnvironment home("HOME", root.string());
    EXPECT_EQ(preferences.filePath(), root / ".config" / "io.corvantis.quillbrook.json");

    ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(preferences.filePath(), root / ".config" / "io.corvantis.quillbrook.json");
}

TEST_F(PreferencesTest, UnusableFilesReadAsEmpty)
{
    struct Case {
        const char *name;
        std::optional<std::string> contents;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"not JSON", "sql_queries = true"},
        {"cut short", "{\"sql_queries\": tr"},
        {"an array", "[{\"sql_queries\": true}]"},
        {"invalid UTF-8", "{\"sql_queries\": true, \"x\": \"\xff\"}"},
        {"nested far too deep", "{\"sql_queries\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file());
        if (c.contents)
            writeFile(*c.contents);
        EXPECT_EQ(preferences.value("sql_queries"), std::nullopt);
    }
}

TEST_F(PreferencesTest, ReadsTheFileAfreshAtEveryCall)
{
    writeFile(R"({"sql_queries": true, "shared_accounts": ["A", "B"]})");
    EXPECT_EQ(preferences.value("sql_queries"), nlohmann::json(true));
    EXPECT_EQ(preferences.value("shared_accounts"), nlohmann::json::parse(R"(["A", "B"])"));
    EXPECT_EQ(preferences.value("all_accounts"), std::nullopt);

    // Another process replaces the file between two reads.
    writeFile(R"({"sql_queries": false})");
    EXPECT_EQ(preferences.value("sql_queries"), nlohmann::json(false));
    EXPECT_EQ(preferences.value("shared_accounts"), std::nullopt);
}

TEST_F(PreferencesTest, WritesKeepOtherKeysAndLeaveAPrivateFileOnly)
{
    writeFile(R"({"updates_betas": true, "unknown": {"kept": [1, 2]}})");
    preferences.setValue("all_accounts", true);
    preferences.setValue("shared_accounts", nlohmann::json::array({"B", "A"}));
    preferences.removeValue("updates_betas");
    preferences.removeValue("never_there");

    const auto stored = nlohmann::json::parse(readFile());
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"all_accounts": true, "shared_accounts": ["B", "A"],
                                                "unknown": {"kept": [1, 2]}})"));
    EXPECT_EQ(preferences.value("all_accounts"), nlohmann::json(true));

    struct stat status{};
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PreferencesTest, WritingCreatesMissingFolders)
{
    ScopedEnvironment deeper("XDG_CONFIG_HOME", (root / "config" / "a" / "b").string());
    preferences.setValue("sql_queries", true);
    EXPECT_EQ(preferences.value("sql_queries"), nlohmann::json(true));
    struct stat status{};
    ASSERT_EQ(stat((root / "config" / "a").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(PreferencesTest, WritingOverAFileWithoutAnObjectStartsAfresh)
{
    writeFile("not JSON at all");
    preferences.setValue("sql_queries", true);
    EXPECT_EQ(nlohmann::json::parse(readFile()), nlohmann::json::parse(R"({"sql_queries": true})"));
}

TEST_F(PreferencesTest, AFailedWriteLeavesTheOldFile)
{
    writeFile(R"({"sql_queries": true})");
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(preferences.setValue("sql_queries", false), std::system_error);
    EXPECT_EQ(preferences.value("sql_queries"), nlohmann::json(true));
}

TEST_F(PreferencesTest, AFolderThatCannotBeMadeFailsTheWrite)
{
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "blocker") << "a file where a folder should be";
    ScopedEnvironment blocked("XDG_CONFIG_HOME", (root / "config" / "blocker" / "inner").string());
    EXPECT_THROW(preferences.setValue("sql_queries", true), std::system_error);
}

TEST_F(PreferencesTest, AFileThatCannotBeReadIsNotOverwritten)
{
    // A folder in place of the file cannot be read as one.
    fs::create_directories(file());
    EXPECT_EQ(preferences.value("sql_queries"), std::nullopt);
    EXPECT_THROW(preferences.setValue("sql_queries", true), std::system_error);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(PreferencesTest, ConcurrentWritersLoseNoKey)
{
    std::vector<std::thread> writers;
    for (int index = 0; index < 8; ++index)
        writers.emplace_back([this, index] { preferences.setValue("key" + std::to_string(index), index); });
    for (auto &writer : writers)
        writer.join();
    const auto stored = nlohmann::json::parse(readFile());
    EXPECT_EQ(stored.size(), 8u);
}

TEST_F(PreferencesTest, LaunchArgumentsOverrideTheFileInThisProcessOnly)
{
    writeFile(R"({"snapshot": "/from/file", "sql_queries": true})");
    Preferences::setArguments(std::vector<std::string>{"quillbrook", "-snapshot", "/tmp/a.png", "-snapshotWindow",
                                                       "ready", "-sql_queries", "NO"});
    EXPECT_EQ(preferences.value("snapshot"), nlohmann::json("/tmp/a.png"));
    EXPECT_EQ(preferences.value("snapshotWindow"), nlohmann::json("ready"));
    // Launch arguments are texts, never booleans.
    EXPECT_EQ(preferences.value("sql_queries"), nlohmann::json("NO"));

    // Writing goes to the file; the argument still wins in this process.
    preferences.setValue("snapshot", "/written");
    EXPECT_EQ(nlohmann::json::parse(readFile())["snapshot"], "/written");
    EXPECT_EQ(preferences.value("snapshot"), nlohmann::json("/tmp/a.png"));
}

TEST_F(PreferencesTest, ArgumentDomainTakesHyphenatedKeysWithTheirValues)
{
    struct Case {
        const char *name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> domain;
    };
    const std::vector<Case> cases = {
        {"pairs", {"app", "-a", "1", "-b", "two words"}, {{"a", "1"}, {"b", "two words"}}},
        {"argument zero is never a key", {"-a", "-b", "1"}, {{"b", "1"}}},
        {"plain arguments are skipped", {"app", "plain", "-a", "1", "other"}, {{"a", "1"}}},
        {"a last key without value is dropped", {"app", "-a", "1", "-b"}, {{"a", "1"}}},
        {"double hyphen keeps one", {"app", "--agent", "x"}, {{"-agent", "x"}}},
        {"a lone hyphen is no key", {"app", "-", "x"}, {}},
        {"the value may start with a hyphen", {"app", "-a", "-b"}, {{"a", "-b"}}},
        {"a later value wins", {"app", "-a", "1", "-a", "2"}, {{"a", "2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::setArguments(c.arguments);
        EXPECT_EQ(Preferences::arguments(), c.domain);
    }

    const char *argv[] = {"app", "-snapshot", "/tmp/x.png", nullptr};
    Preferences::setArguments(3, argv);
    EXPECT_EQ(Preferences::arguments(), (std::map<std::string, std::string>{{"snapshot", "/tmp/x.png"}}));
}

} // namespace
} // namespace quillbrook::platform
