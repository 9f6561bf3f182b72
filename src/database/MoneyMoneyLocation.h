#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillbrook {

// Where MoneyMoney keeps its data inside its sandbox container, and what can be
// learned about the installed app without touching its data.
struct MoneyMoneyLocation {
    // The live database file.
    std::filesystem::path databaseURL;

    enum class Access {
        granted,          // the database file opened for reading
        denied,           // opening it failed for any reason but a missing file
        databaseNotFound, // no file there
    };

    static constexpr const char *bundleIdentifier = "com.moneymoney-app.retail";

    // The home folder plus "Library/Containers/com.moneymoney-app.retail/Data/
    // Library/Application Support/MoneyMoney".
    static std::filesystem::path supportDirectory();

    // The location of the database in `supportDirectory()`.
    static MoneyMoneyLocation standard();

    // "Statements" beside the database's folder.
    std::filesystem::path statementsDirectory() const;

    // The rollback journal: the database file's name followed by "-journal".
    std::filesystem::path journalURL() const;

    // Probes whether the database file can be opened for reading, afresh at every call.
    Access checkAccess() const;

    // "CFBundleShortVersionString" of "/Applications/MoneyMoney.app/Contents/Info.plist",
    // read from disk at every call; nothing when the file or the text is missing.
    // Tests may put the whole path under a folder named by the environment
    // variable QUILLBROOK_TEST_ROOT.
    static std::optional<std::string> installedAppVersion();

    bool operator==(const MoneyMoneyLocation &) const = default;
};

} // namespace quillbrook
