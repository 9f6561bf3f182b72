/*
 * Checks Preferences, which keeps one JSON object per name in a file under the XDG config folder
 * and lays launch arguments over it. The fixture points XDG_CONFIG_HOME at a temporary folder and
 * clears the static argument list around each test. value reads the file afresh at each call and
 * treats an unusable file as empty. checkedValue, checkedValues and the writers instead throw
 * PreferencesFileError and leave such a file untouched. Writes must keep other keys and the file's
 * mode, make missing folders, leave no temporary file and lose no key between concurrent writers.
 * A Preferences built with key kinds also refuses known keys of the wrong JSON type.
 */
#include "platform/Preferences.h"

#include "platform/FileDescriptor.h"
#include "platform/PreferencesFileError.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "support/ThrownBy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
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
    // The arguments are static and shared by every Preferences object, so they are cleared before
    // and after each test.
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

    // Members are initialised in declaration order: the folder exists before root is taken from
    // it, and XDG_CONFIG_HOME is set before preferences is built.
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
    // With XDG_CONFIG_HOME unusable, the file falls back to .config under HOME.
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
        // Every unusable case reads as absent and throws nothing.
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
    // A key dropped from the file disappears from value too, so nothing is kept from the earlier
    // read.
    EXPECT_EQ(preferences.value("shared_accounts"), std::nullopt);
}

TEST_F(PreferencesTest, WritesKeepOtherKeysAndTheFilesModeAndLeaveNoTemporaryFile)
{
    writeFile(R"({"updates_betas": true, "unknown": {"kept": [1, 2]}})");
    // Set to a mode other than the 0600 used for new files, to show that a rewrite keeps it.
    chmod(file().c_str(), 0644);
    preferences.setValue("all_accounts", true);
    preferences.setValue("shared_accounts", nlohmann::json::array({"B", "A"}));
    preferences.removeValue("updates_betas");
    // Removing a key that was never there is no error and changes nothing else.
    preferences.removeValue("never_there");

    const auto stored = nlohmann::json::parse(readFile());
    EXPECT_EQ(stored, nlohmann::json::parse(R"({"all_accounts": true, "shared_accounts": ["B", "A"],
                                                "unknown": {"kept": [1, 2]}})"));
    EXPECT_EQ(preferences.value("all_accounts"), nlohmann::json(true));

    struct stat status{};
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    // Who may read the file is the user's choice; only a new file is made private.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    fs::remove(file());
    preferences.setValue("all_accounts", true);
    ASSERT_EQ(stat(file().c_str(), &status), 0);
    // A file made by a write when none existed gets 0600.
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
    // A folder made by the write gets 0700.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// Files that are there but cannot be used, each set up at file() by one step.
struct BrokenFile {
    const char *name;
    std::function<void(const fs::path &)> make;
    // What the error must say about it.
    std::string problem;
};

// `waitingInput` names a descriptor that never delivers a byte, as a terminal or pipe on standard
// input does ("/proc/self/fd/N").
std::vector<BrokenFile> brokenFiles(const std::string &waitingInput)
{
    // Returns a maker that writes fixed text; the text is captured by value, so the maker stays
    // valid after this call.
    const auto contents = [](std::string text) {
        return [text](const fs::path &file) { std::ofstream(file, std::ios::binary) << text; };
    };
    return {
        {"JSON cut short, with a list typed by hand",
         contents(R"({"shared_accounts":["A1B2"],"sql_queries":true,"all_accounts": tru)"),
         "it is not valid JSON (parse error at line 1, column 67"},
        {"an error on the third line", contents("{\n  \"all_accounts\": true,\n  \"shared_accounts\": [\"A\",]\n}\n"),
         "line 3, column"},
        {"an empty file", contents(""), "it is empty"},
        {"an array", contents(R"([{"all_accounts": true}])"), "it holds a JSON array, not an object"},
        {"invalid UTF-8", contents("{\"shared_accounts\": [\"\xff\"]}"), "it is not valid JSON"},
        {"nested far too deep", contents("{\"a\": " + std::string(100, '[') + std::string(100, ']') + "}"),
         "it nests deeper than 64 levels"},
        {"random bytes", contents(std::string("\x93\x1f\0\x7f\xc3(", 6)), "it is not valid JSON"},
        {"a FIFO", [](const fs::path &file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a link to a device", [](const fs::path &file) { fs::create_symlink("/dev/zero", file); },
         "it is not a regular file"},
        {"a link to a descriptor that waits", [waitingInput](const fs::path &file) { fs::create_symlink(waitingInput, file); },
         "it is not a regular file"},
        {"a folder", [](const fs::path &file) { fs::create_directory(file); }, "it is a folder, not a file"},
        {"16 MiB", [](const fs::path &file) {
             std::ofstream stream(file, std::ios::binary);
             // 16 MiB of padding, well over the 1 MiB named in the message.
             stream << "{\"all_accounts\": true, \"pad\": \"" << std::string(16 * 1024 * 1024, 'x') << "\"}";
         },
         "it is larger than 1 MiB"},
    };
}

// Everything about the file that a write could change.
struct FileState {
    bool exists = false;
    fs::file_type type = fs::file_type::none;
    std::string bytes; // regular files only
    // The inode reveals a file that a write replaced even with identical bytes.
    std::uintmax_t inode = 0;

    bool operator==(const FileState &) const = default;
};

FileState stateOf(const fs::path &file)
{
    FileState state;
    struct stat status{};
    // lstat describes a link itself rather than its target; a missing file gives the default
    // state, with exists false.
    if (lstat(file.c_str(), &status) != 0)
        return state;
    state.exists = true;
    state.type = fs::symlink_status(file).type();
    state.inode = status.st_ino;
    // Only regular files are read, so a link or FIFO is never opened here and cannot block.
    if (S_ISREG(status.st_mode)) {
        std::ifstream stream(file, std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        state.bytes = buffer.str();
    }
    return state;
}

TEST_F(PreferencesTest, AFileThatCannotBeUsedIsReportedAndNeverWrittenOver)
{
    const Preferences known("io.corvantis.quillbrook", {{"all_accounts", Preferences::Kind::boolean},
                                                         {"shared_accounts", Preferences::Kind::texts}});
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The write end stays open and is never written, so a read on the read end waits rather than
    // seeing end of file.
    const FileDescriptor input(ends[0]);
    const FileDescriptor output(ends[1]);
    for (const BrokenFile &broken : brokenFiles("/proc/self/fd/" + std::to_string(input.get()))) {
        SCOPED_TRACE(broken.name);
        // remove_all, because an earlier case may have left a folder at this path.
        fs::remove_all(file());
        fs::create_directories(file().parent_path());
        broken.make(file());
        const FileState before = stateOf(file());

        // Every reader answers at once, also where opening or reading would wait for a writer.
        auto read = std::async(std::launch::async, [&] {
            return support::thrownBy<PreferencesFileError>([&] { known.checkedValue("all_accounts"); });
        });
        if (read.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Free the reader that hangs on the FIFO before failing.
            FileDescriptor writer(open(file().c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << "the read hangs";
        }
        const PreferencesFileError error = read.get();
        EXPECT_EQ(error.file(), file());
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("Quillbrook's settings file " + file().string() + " cannot be used: ")) << text;
        EXPECT_NE(text.find(broken.problem), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("Fix the file, or remove it to start again with no account shared.")) << text;
        // The plain reader still reads nothing rather than fail.
        EXPECT_EQ(known.value("all_accounts"), std::nullopt);

        // Every writer, including preferences, which has no key kinds, must throw the same error
        // and leave the file's type, bytes and inode as they were.
        for (const auto &write : std::vector<std::function<void()>>{
                 [&] { known.setValue("all_accounts", false); },
                 [&] { known.setValues({{"all_accounts", false}, {"shared_accounts", nlohmann::json::array({"B"})}}); },
                 [&] { known.removeValue("all_accounts"); },
                 [&] { preferences.setValue("updates_betas", true); }}) {
            EXPECT_EQ(support::thrownBy<PreferencesFileError>(write).what(), text);
            EXPECT_EQ(stateOf(file()), before);
        }
        // Nothing was left beside it either.
        EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
    }
}

TEST_F(PreferencesTest, KnownKeysOfAnotherKindAreReportedAndNeverWrittenOver)
{
    const Preferences known("io.corvantis.quillbrook", {{"all_accounts", Preferences::Kind::boolean},
                                                         {"shared_accounts", Preferences::Kind::texts}});
    struct Case {
        const char *name;
        std::string contents;
        std::string key; // the key read
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"a text for a flag", R"({"all_accounts": "yes"})", "all_accounts",
         "\"all_accounts\" must be true or false, but it is a string"},
        {"a number for a flag", R"({"all_accounts": 1})", "all_accounts",
         "\"all_accounts\" must be true or false, but it is a number"},
        {"null for a flag", R"({"all_accounts": null})", "all_accounts",
         "\"all_accounts\" must be true or false, but it is null"},
        {"one text for a list", R"({"shared_accounts": "A"})", "shared_accounts",
         "\"shared_accounts\" must be a list of texts, but it is a string"},
        {"a number in the list", R"({"shared_accounts": ["A", 2]})", "shared_accounts",
         "\"shared_accounts\" must be a list of texts, but it holds a number"},
        {"an object for a list", R"({"shared_accounts": {"A": true}})", "shared_accounts",
         "\"shared_accounts\" must be a list of texts, but it is an object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.contents);
        const std::string text =
            support::thrownBy<PreferencesFileError>([&] { known.checkedValue(c.key); }).what();
        // The message holds the path, "cannot be used: ", the problem, then ". Fix the file".
        EXPECT_NE(text.find(file().string() + " cannot be used: " + c.problem + ". Fix the file"), std::string::npos)
            << text;
        // Any read or write through the keys' owner is refused, also of another key.
        EXPECT_THROW(known.checkedValue("other"), PreferencesFileError);
        EXPECT_THROW(known.checkedValues(), PreferencesFileError);
        EXPECT_THROW(known.setValue("sql_queries", true), PreferencesFileError);
        // The refused write left the file's bytes exactly as written.
        EXPECT_EQ(readFile(), c.contents);
        // Without known keys the value is just a value.
        EXPECT_EQ(preferences.checkedValue(c.key), nlohmann::json::parse(c.contents)[c.key]);
    }

    writeFile(R"({"all_accounts": true, "shared_accounts": ["A"], "other": "x"})");
    EXPECT_EQ(known.checkedValue("all_accounts"), nlohmann::json(true));
    EXPECT_EQ(known.checkedValue("other"), nlohmann::json("x"));
    known.setValue("all_accounts", false);
    EXPECT_EQ(known.checkedValue("all_accounts"), nlohmann::json(false));
    // A key the file lacks gives no value rather than an error.
    EXPECT_EQ(known.checkedValue("missing"), std::nullopt);
    EXPECT_EQ(known.checkedValues(), nlohmann::json::parse(R"({"all_accounts": false, "shared_accounts": ["A"], "other": "x"})"));
    fs::remove(file());
    // A missing file counts as empty, even for the checked reads.
    EXPECT_EQ(known.checkedValue("all_accounts"), std::nullopt);
    EXPECT_EQ(known.checkedValues(), nlohmann::json::object());
}

TEST_F(PreferencesTest, AFailedWriteLeavesTheOldFile)
{
    writeFile(R"({"sql_queries": true})");
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    // The folder is left read-only, so a write that has to create anything in it fails with a
    // system error, and the old value must survive.
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(preferences.setValue("sql_queries", false), std::system_error);
    EXPECT_EQ(preferences.value("sql_queries"), nlohmann::json(true));
}

TEST_F(PreferencesTest, AFolderThatCannotBeMadeFailsTheWrite)
{
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "blocker") << "a file where a folder should be";
    // A file stands where a folder should be, so the folders cannot be created, and this fails as
    // a system error rather than as PreferencesFileError.
    ScopedEnvironment blocked("XDG_CONFIG_HOME", (root / "config" / "blocker" / "inner").string());
    EXPECT_THROW(preferences.setValue("sql_queries", true), std::system_error);
}

TEST_F(PreferencesTest, AFileThatCannotBeReadIsNotOverwritten)
{
    // A folder in place of the file cannot be read as one.
    fs::create_directories(file());
    EXPECT_EQ(preferences.value("sql_queries"), std::nullopt);
    // Writing refuses with PreferencesFileError instead of putting a file in place of the folder.
    EXPECT_THROW(preferences.setValue("sql_queries", true), PreferencesFileError);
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
    // Argument zero is the program name, never a key; each "-key value" pair then overrides the
    // file.
    Preferences::setArguments(std::vector<std::string>{"quillbrook", "-snapshot", "/tmp/a.png", "-snapshotWindow",
                                                       "ready", "-sql_queries", "NO"});
    EXPECT_EQ(preferences.value("snapshot"), nlohmann::json("/tmp/a.png"));
    EXPECT_EQ(preferences.value("snapshotWindow"), nlohmann::json("ready"));
    // Launch arguments are texts, never booleans.
    EXPECT_EQ(preferences.value("sql_queries"), nlohmann::json("NO"));
    EXPECT_EQ(preferences.checkedValues(),
              nlohmann::json::parse(R"({"snapshot": "/tmp/a.png", "snapshotWindow": "ready", "sql_queries": "NO"})"));

    // Writing goes to the file; the argument still wins in this process.
    preferences.setValue("snapshot", "/written");
    EXPECT_EQ(nlohmann::json::parse(readFile())["snapshot"], "/written");
    // The file now holds the written value, but the launch argument still takes precedence when
    // read in this process.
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

    // argc is 3: the null entry that ends argv is not counted.
    const char *argv[] = {"app", "-snapshot", "/tmp/x.png", nullptr};
    Preferences::setArguments(3, argv);
    EXPECT_EQ(Preferences::arguments(), (std::map<std::string, std::string>{{"snapshot", "/tmp/x.png"}}));
}

} // namespace
} // namespace quillbrook::platform
