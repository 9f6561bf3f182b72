// Writes of the preferences file change only what they write, and never undo another program's
// write; errors about the file say where it breaks and how, never what it holds.

#include "platform/Preferences.h"

#include "platform/PreferencesChangedError.h"
#include "platform/PreferencesFileError.h"
#include "platform/PreferencesTooLargeError.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "support/ThrownBy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PreferencesWriteTest : public testing::Test {
protected:
    void SetUp() override
    {
        Preferences::setArguments(std::vector<std::string>{});
        fs::create_directories(file().parent_path());
    }
    void TearDown() override { Preferences::setBeforeReplaceForTesting({}); }

    fs::path file() const { return folder.path() / "config" / "io.corvantis.quillbrook.json"; }

    // As an editor saves: a new file renamed into place.
    static void replace(const fs::path &path, const std::string &contents, mode_t mode = 0644)
    {
        const fs::path temporary = path.string() + ".editor";
        std::ofstream(temporary, std::ios::binary) << contents;
        chmod(temporary.c_str(), mode);
        fs::rename(temporary, path);
    }

    static std::string read(const fs::path &path)
    {
        std::ifstream stream(path, std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        return buffer.str();
    }

    static unsigned modeOf(const fs::path &path)
    {
        struct stat status{};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    std::size_t filesInFolder() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()));
    }

    support::TemporaryFolder folder{"preferences-write"};
    support::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
    Preferences preferences{"io.corvantis.quillbrook", {{"all_accounts", Preferences::Kind::boolean},
                                                       {"shared_accounts", Preferences::Kind::texts}}};
};

// The first run's "updates_betas", and every later write: the keys the user wrote keep their
// values as written, their order and their layout, and the file keeps its mode.
TEST_F(PreferencesWriteTest, AWriteKeepsEveryOtherKeyAsWrittenAndTheFilesMode)
{
    const std::string written = "{\n"
                                "    \"zeta\": 123456789012345678901234567890123456789,\n"
                                "    \"shared_accounts\": [\"B\", \"A\"],\n"
                                "    \"price\": 1.50,\n"
                                "    \"note\": \"caf\\u00e9 \\/ bar\",\n"
                                "    \"all_accounts\": false\n"
                                "}\n";
    replace(file(), written, 0644);

    preferences.setValue("updates_betas", false);
    EXPECT_EQ(read(file()), "{\n"
                            "    \"zeta\": 123456789012345678901234567890123456789,\n"
                            "    \"shared_accounts\": [\"B\", \"A\"],\n"
                            "    \"price\": 1.50,\n"
                            "    \"note\": \"caf\\u00e9 \\/ bar\",\n"
                            "    \"all_accounts\": false,\n"
                            "    \"updates_betas\": false\n"
                            "}\n");
    EXPECT_EQ(modeOf(file()), 0644u);

    preferences.setValues({{"all_accounts", true}, {"shared_accounts", json::array({"A", "B"})}});
    preferences.removeValue("price");
    EXPECT_EQ(read(file()), "{\n"
                            "    \"zeta\": 123456789012345678901234567890123456789,\n"
                            "    \"shared_accounts\": [\n"
                            "        \"A\",\n"
                            "        \"B\"\n"
                            "    ],\n"
                            "    \"note\": \"caf\\u00e9 \\/ bar\",\n"
                            "    \"all_accounts\": true,\n"
                            "    \"updates_betas\": false\n"
                            "}\n");
    EXPECT_EQ(modeOf(file()), 0644u);

    // A mode the user chose is theirs; set-id bits are never carried over.
    chmod(file().c_str(), 02640);
    preferences.setValue("updates_betas", true);
    EXPECT_EQ(modeOf(file()), 0640u);
    EXPECT_EQ(filesInFolder(), 1u);

    // A new file is private.
    fs::remove(file());
    preferences.setValue("all_accounts", true);
    EXPECT_EQ(read(file()), "{\n  \"all_accounts\": true\n}\n");
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(PreferencesWriteTest, AFileReplacedBetweenTheReadAndTheWriteIsNotWrittenOver)
{
    replace(file(), R"({"all_accounts": false, "shared_accounts": ["A"]})");

    // Another program saves the file once while the write is under way: its keys stay, and the
    // write's key is added to what it saved.
    int replaced = 0;
    Preferences::setBeforeReplaceForTesting([&] {
        if (replaced++ == 0)
            replace(file(), R"({"all_accounts": false, "shared_accounts": ["A", "C"], "other": 1})", 0640);
    });
    preferences.setValue("all_accounts", true);
    EXPECT_EQ(read(file()), R"({"all_accounts": true, "shared_accounts": ["A", "C"], "other": 1})");
    EXPECT_EQ(modeOf(file()), 0640u);
    EXPECT_EQ(replaced, 2);

    // Changed in place, or made another mode, it is read again all the same.
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"written in place", [&] { std::ofstream(file(), std::ios::binary) << R"({"all_accounts": true, "x": 2})"; }},
        {"made another mode", [&] { chmod(file().c_str(), 0600); }},
        {"removed", [&] { fs::remove(file()); }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        replace(file(), R"({"all_accounts": true})");
        replaced = 0;
        Preferences::setBeforeReplaceForTesting([&, change = change] {
            if (replaced++ == 0)
                change();
        });
        preferences.setValue("updates_betas", true);
        EXPECT_EQ(replaced, 2);
        const json stored = json::parse(read(file()));
        EXPECT_EQ(stored.value("updates_betas", false), true);
    }
    EXPECT_EQ(json::parse(read(file())), json::parse(R"({"updates_betas": true})"));

    // One that keeps changing is left as the other program wrote it, and the write says so.
    int saves = 0;
    Preferences::setBeforeReplaceForTesting(
        [&] { replace(file(), R"({"all_accounts": false, "saves": )" + std::to_string(++saves) + "}"); });
    const std::string error =
        support::thrownBy<PreferencesChangedError>([&] { preferences.setValue("all_accounts", true); }).what();
    EXPECT_EQ(error, "Quillbrook's settings file " + file().string() +
                         " was changed by another program at the same time; it was left as that program wrote it. "
                         "Try again.");
    EXPECT_EQ(saves, Preferences::maxWriteAttempts);
    EXPECT_EQ(read(file()), R"({"all_accounts": false, "saves": )" + std::to_string(saves) + "}");
    EXPECT_EQ(filesInFolder(), 1u);
}

// A write never makes a file the readers refuse: one that would grow past their limit is refused,
// and the file stays as it was and readable. Up to the limit itself a write goes through.
TEST_F(PreferencesWriteTest, AWriteThatWouldGrowTheFilePastTheLimitIsRefused)
{
    const std::size_t limit = Preferences::maxFileSize;
    // {"all_accounts": false, "note": "xx…"} of exactly `size` bytes.
    const auto padded = [](std::size_t size, bool allAccounts) {
        const std::string head = std::string(R"({"all_accounts": )") + (allAccounts ? "true" : "false") +
                                 R"(, "note": ")";
        const std::string tail = "\"}";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    const json oneAccount = json::array({"8C1A0E3B-7F6D-4F8E-9A4B-2D5C6E7F8A9B"});
    struct Case {
        const char *name;
        std::string contents;
        std::string key;
        json value;
        bool refused;
        std::optional<json> readBack; // what the readers get afterwards
    };
    const std::vector<Case> cases = {
        {"a file of 1,048,547 bytes and one more account", padded(1'048'547, false), "shared_accounts", oneAccount,
         true, std::nullopt},
        {"a file at the limit, one byte longer", padded(limit, true), "all_accounts", false, true, true},
        {"a file one byte short, to the limit", padded(limit - 1, true), "all_accounts", false, false, false},
        {"a file at the limit, one byte shorter", padded(limit, false), "all_accounts", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replace(file(), c.contents);
        if (c.refused) {
            const std::string error =
                support::thrownBy<PreferencesTooLargeError>([&] { preferences.setValue(c.key, c.value); }).what();
            EXPECT_EQ(error, "Quillbrook's settings file " + file().string() +
                                 " was left as it was: with this change it would be larger than 1 MiB, more than "
                                 "Quillbrook reads. Remove what else it holds, and try again.");
            EXPECT_EQ(read(file()), c.contents);
        } else {
            preferences.setValue(c.key, c.value);
            EXPECT_LE(fs::file_size(file()), limit);
        }
        EXPECT_EQ(preferences.checkedValue(c.key), c.readBack);
        EXPECT_EQ(filesInFolder(), 1u);
    }

    // Nor is a new file made that large.
    fs::remove(file());
    const json manyAccounts(std::vector<std::string>(30'000, oneAccount[0].get<std::string>()));
    EXPECT_THROW(preferences.setValue("shared_accounts", manyAccounts), PreferencesTooLargeError);
    EXPECT_FALSE(fs::exists(file()));
}

// A settings file the user keeps elsewhere and links to stays a link; the file it names changes.
TEST_F(PreferencesWriteTest, ALinkStaysALinkToTheFileItNames)
{
    const fs::path dotfiles = folder.path() / "dotfiles" / "quillbrook.json";
    fs::create_directories(dotfiles.parent_path());
    replace(dotfiles, R"({"sql_queries": true})", 0644);
    fs::create_symlink(dotfiles, file());

    preferences.setValue("all_accounts", true);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read(dotfiles), R"({"sql_queries": true, "all_accounts": true})");
    EXPECT_EQ(modeOf(dotfiles), 0644u);
    EXPECT_EQ(preferences.checkedValue("all_accounts"), json(true));
}

TEST_F(PreferencesWriteTest, AFileKeepsItsOwnerWhereTheWriterMayGiveIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser may give a file to another user";
    replace(file(), R"({"all_accounts": false})");
    ASSERT_EQ(chown(file().c_str(), 12345, 12346), 0);
    preferences.setValue("all_accounts", true);
    struct stat status{};
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 12346u);
}

// The file may be a link to any file, a key file or a password list among them; what is wrong
// with it goes to every agent. The error says where the text breaks and what kind of error it is.
TEST_F(PreferencesWriteTest, AnErrorAboutTheFileQuotesNoneOfItsContent)
{
    const std::string secret = "wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY";
    struct Case {
        const char *name;
        std::string contents;
        std::string problem; // the reason, exactly
    };
    const std::vector<Case> cases = {
        {"a credentials file", "aws_secret_access_key=" + secret + "\n",
         "it is not valid JSON (parse error at line 1, column 1: syntax error while parsing value - invalid literal)"},
        {"a quoted first token", "\"aws_secret_access_key=" + secret + "\nregion=eu\n",
         "it is not valid JSON (parse error at line 2, column 0: syntax error while parsing value - invalid string: "
         "control character U+000A (LF) must be escaped to \\u000A or \\n)"},
        {"a string that never ends", "{\"all_accounts\": \"" + secret,
         "it is not valid JSON (parse error at line 1, column 57: syntax error while parsing value - invalid string: "
         "missing closing quote)"},
        {"a word where a value goes", "{\"key\": " + secret + "}",
         "it is not valid JSON (parse error at line 1, column 9: syntax error while parsing value - invalid literal)"},
        {"a key that is not quoted", "{" + secret + ": 1}",
         "it is not valid JSON (parse error at line 1, column 2: syntax error while parsing object key - invalid "
         "literal; expected string literal)"},
        {"a number cut short", "{\"key\": -" + secret + "}",
         "it is not valid JSON (parse error at line 1, column 10: syntax error while parsing value - invalid number; "
         "expected digit after '-')"},
        {"an escape that is none", "{\"key\": \"\\q" + secret + "\"}",
         "it is not valid JSON (parse error at line 1, column 11: syntax error while parsing value - invalid string: "
         "forbidden character after backslash)"},
    };
    const fs::path secrets = folder.path() / "credentials";
    fs::create_symlink(secrets, file());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replace(secrets, c.contents);
        const PreferencesFileError error =
            support::thrownBy<PreferencesFileError>([&] { preferences.checkedValue("all_accounts"); });
        EXPECT_EQ(error.problem(), c.problem);
        const std::string text = error.what();
        for (const std::string &quoted : {secret, secret.substr(0, 4), std::string("aws"), std::string("last read")})
            EXPECT_EQ(text.find(quoted), std::string::npos) << text;
        // A write names the same reason, and leaves the file alone.
        EXPECT_EQ(support::thrownBy<PreferencesFileError>([&] { preferences.setValue("all_accounts", true); }).what(),
                  text);
        EXPECT_EQ(read(secrets), c.contents);
    }
}

} // namespace
} // namespace quillbrook::platform
