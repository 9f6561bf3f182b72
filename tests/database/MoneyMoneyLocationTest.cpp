/*
 * Checks MoneyMoneyLocation against real files in temporary folders. It covers where the standard
 * paths lie for a given HOME, and how checkAccess sorts a database path into granted, not found or
 * denied. It also covers how installedAppVersion reads the version text from an Info.plist under
 * the root named by QUILLBROOK_TEST_ROOT. Each ScopedEnvironment changes a variable only for its
 * own scope, and each case gets a fresh TemporaryFolder, so no case sees another's files or
 * settings. nestedBinaryPlist builds deeply nested inputs byte by byte, which the plist tests feed
 * to the reader.
 */
#include "database/MoneyMoneyLocation.h"

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {
namespace {

namespace fs = std::filesystem;

using support::runUnprivileged;
using support::ScopedEnvironment;
using support::TemporaryFolder;

void writeFile(const fs::path &path, const std::string &contents)
{
    // Creating the parent folders first lets a test name a nested path in one call; the stream is
    // binary so the bytes land exactly as given.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

TEST(MoneyMoneyLocationTest, StandardLocationLiesInTheSandboxContainerOfTheHomeFolder)
{
    // HOME is fixed so that every expected path is exact; nothing here touches the disk.
    ScopedEnvironment home("HOME", "/home/anna");
    const fs::path support = "/home/anna/Library/Containers/com.moneymoney-app.retail/Data/Library/Application "
                             "Support/MoneyMoney";

    EXPECT_EQ(MoneyMoneyLocation::supportDirectory(), support);
    const MoneyMoneyLocation standard = MoneyMoneyLocation::standard();
    // The statements folder and the journal are derived from the same support folder; the journal
    // is the database name with "-journal" appended.
    EXPECT_EQ(standard.databaseURL, support / "Database/MoneyMoney.sqlite");
    EXPECT_EQ(standard.statementsDirectory(), support / "Statements");
    EXPECT_EQ(standard.journalURL(), support / "Database/MoneyMoney.sqlite-journal");
}

TEST(MoneyMoneyLocationTest, CheckAccessTellsGrantedFromMissingFromRefused)
{
    TemporaryFolder folder{"qb-location"};
    writeFile(folder.path() / "Database/MoneyMoney.sqlite", "data");
    writeFile(folder.path() / "plain-file", "data");

    EXPECT_EQ(MoneyMoneyLocation{folder.path() / "Database/MoneyMoney.sqlite"}.checkAccess(),
              MoneyMoneyLocation::Access::granted);
    // A missing file and a missing parent folder both count as not found, not as refused.
    EXPECT_EQ(MoneyMoneyLocation{folder.path() / "Database/Other.sqlite"}.checkAccess(),
              MoneyMoneyLocation::Access::databaseNotFound);
    EXPECT_EQ(MoneyMoneyLocation{folder.path() / "Missing/MoneyMoney.sqlite"}.checkAccess(),
              MoneyMoneyLocation::Access::databaseNotFound);
    // Any failure other than a missing file counts as refused (here ENOTDIR).
    EXPECT_EQ(MoneyMoneyLocation{folder.path() / "plain-file/MoneyMoney.sqlite"}.checkAccess(),
              MoneyMoneyLocation::Access::denied);
}

TEST(MoneyMoneyLocationTest, CheckAccessIsDeniedInsideAFolderTheUserMayNotEnter)
{
    TemporaryFolder folder{"qb-location"};
    const fs::path database = folder.path() / "Container/MoneyMoney.sqlite";
    writeFile(database, "data");
    // With no permission bits the folder can be neither listed nor entered, so the file inside
    // cannot be reached by an ordinary user.
    fs::permissions(folder.path() / "Container", fs::perms::none);

    const MoneyMoneyLocation location{database};
    // A privileged user passes permission checks regardless of the bits, so the check must run
    // unprivileged; the result comes back as an int, hence the casts both ways.
    const int result = runUnprivileged([&] { return static_cast<int>(location.checkAccess()); });
    // Permissions are restored before the assertion so the temporary folder can still be removed
    // when it goes out of scope.
    fs::permissions(folder.path() / "Container", fs::perms::owner_all);
    EXPECT_EQ(result, static_cast<int>(MoneyMoneyLocation::Access::denied));
}

// Arrays nested `levels` deep, innermost empty, as a binary property list written by hand (libplist's
// own writer recurses as deep as its reader).
std::string nestedBinaryPlist(std::uint32_t levels)
{
    // Appends the low `bytes` bytes of value, most significant first; value 1 with bytes 4 gives
    // 00 00 00 01.
    auto bigEndian = [](std::string &out, std::uint64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    };
    std::string data = "bplist00";
    std::vector<std::uint32_t> offsets;
    // Every object but the last refers to the next by its index. For levels 3 the objects start at
    // offsets 8, 13 and 18: each reference array takes 5 bytes after the 8-byte header, and the
    // last array 1 byte.
    for (std::uint32_t index = 0; index < levels; ++index) {
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        if (index + 1 < levels) {
            data += '\xA1'; // an array of one object reference
            bigEndian(data, index + 1, 4);
        } else {
            data += '\xA0';
        }
    }
    // The offset table follows the objects; in the levels 3 example it starts at 19, with one
    // 4-byte entry per object, matching the offset size written below.
    const std::size_t offsetTable = data.size();
    for (const std::uint32_t offset : offsets)
        bigEndian(data, offset, 4);
    // The 32-byte trailer holds six unused bytes and the two sizes, then three 8-byte fields: the
    // object count, the top object's index and the offset table's position.
    data += std::string(6, '\0');
    data += '\x04'; // offset size
    data += '\x04'; // object reference size
    bigEndian(data, levels, 8);
    bigEndian(data, 0, 8); // top object
    bigEndian(data, offsetTable, 8);
    return data;
}

TEST(MoneyMoneyLocationTest, InstalledAppVersionReadsTheBundleVersionOfTheInfoPlist)
{
    // Serializes with libplist and frees both the buffer and the node, so the caller hands the
    // node over and must not use it afterwards.
    auto binaryPlist = [](plist_t node) {
        char *data = nullptr;
        uint32_t length = 0;
        plist_to_bin(node, &data, &length);
        std::string bytes(data, length);
        plist_to_bin_free(data);
        plist_free(node);
        return bytes;
    };
    auto xmlPlist = [](const std::string &body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">" +
               body + "</plist>\n";
    };
    auto repeated = [](std::string_view text, std::size_t times) {
        std::string result;
        result.reserve(text.size() * times);
        for (std::size_t index = 0; index < times; ++index)
            result += text;
        return result;
    };
    // The dictionary takes the value, so freeing the dictionary later frees the value with it.
    auto dictionary = [](const char *key, plist_t value) {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, key, value);
        return dict;
    };

    struct Case {
        const char *name;
        // `expected` being empty means installedAppVersion must give nothing for that input.
        std::optional<std::string> contents; // nothing: no file
        std::optional<std::string> expected;
    };
    // Only a text value under CFBundleShortVersionString in a root dictionary yields a version;
    // its bytes come back unchanged, non-ASCII ones included. A well-formed file over 256 KB gives
    // nothing even with the key present.
    const std::vector<Case> cases = {
        {"XML dictionary",
         xmlPlist("<dict><key>CFBundleName</key><string>MoneyMoney</string>"
                  "<key>CFBundleShortVersionString</key><string>2.4.44</string></dict>"),
         "2.4.44"},
        {"binary dictionary", binaryPlist(dictionary("CFBundleShortVersionString", plist_new_string("2.4.51 ß"))),
         "2.4.51 ß"},
        {"no file", std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt},
        {"not a property list", "MoneyMoney 2.4.44\n", std::nullopt},
        {"key missing", xmlPlist("<dict><key>CFBundleVersion</key><string>500</string></dict>"), std::nullopt},
        {"value not a text", binaryPlist(dictionary("CFBundleShortVersionString", plist_new_uint(244))),
         std::nullopt},
        {"root not a dictionary", xmlPlist("<array><string>CFBundleShortVersionString</string></array>"),
         std::nullopt},
        // Deep enough to overflow the stack of libplist's recursive readers, were they given it.
        {"binary, nested 150,000 deep", nestedBinaryPlist(150000), std::nullopt},
        {"XML, nested 250,000 deep",
         xmlPlist(repeated("<array>", 250000) + repeated("</array>", 250000)), std::nullopt},
        {"larger than 256 KB",
         xmlPlist("<dict><key>CFBundleShortVersionString</key><string>2.4.44</string><key>Padding</key><string>" +
                  std::string(256 * 1024, 'x') + "</string></dict>"),
         std::nullopt},
    };

    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh root per case, so a file written for one case cannot answer for the next.
        TemporaryFolder root{"qb-location"};
        // installedAppVersion looks under this root, so the temporary folder stands where the
        // system's Applications folder would be.
        ScopedEnvironment prefix("QUILLBROOK_TEST_ROOT", root.path().string());
        if (test.contents)
            writeFile(root.path() / "Applications/MoneyMoney.app/Contents/Info.plist", *test.contents);
        EXPECT_EQ(MoneyMoneyLocation::installedAppVersion(), test.expected);
    }
}

TEST(MoneyMoneyLocationTest, InstalledAppVersionLooksOnlyInTheApplicationsFolder)
{
    TemporaryFolder root{"qb-location"};
    ScopedEnvironment prefix("QUILLBROOK_TEST_ROOT", root.path().string());
    const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString"
                              "</key><string>2.4.44</string></dict></plist>";
    // A copy in a user's own Applications folder must be ignored; only the top-level Applications
    // folder counts.
    writeFile(root.path() / "Users/anna/Applications/MoneyMoney.app/Contents/Info.plist", plist);
    EXPECT_EQ(MoneyMoneyLocation::installedAppVersion(), std::nullopt);

    // Read afresh at every call: an update shows at once.
    writeFile(root.path() / "Applications/MoneyMoney.app/Contents/Info.plist", plist);
    EXPECT_EQ(MoneyMoneyLocation::installedAppVersion(), "2.4.44");
}

} // namespace
} // namespace quillbrook
