#pragma once

#include "support/FixtureDatabase.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook::support {

// A test suite whose sample databases are written once into a folder of the suite's own (writing
// one costs a key derivation and more); each test opens database objects of its own on them.
// `Suite` is the deriving class, so that each suite has its own folder.
template <typename Suite> class SharedDatabaseTest : public ::testing::Test {
protected:
    // Makes the suite's folder, "<prefix>-XXXXXX" in the temporary folder; the suite's
    // SetUpTestSuite calls it first.
    static void makeFolder(const std::string &prefix)
    {
        s_temporary = std::make_unique<TemporaryFolder>(prefix);
        s_folder = s_temporary->path();
    }
    static void TearDownTestSuite()
    {
        s_temporary.reset();
        s_folder.clear();
    }

    // Writes a sample home (database and statement files) named `name` in the suite's folder and
    // returns its database path.
    static std::filesystem::path writeSampleHome(const std::string &name, const fixtures::FixtureOptions &options)
    {
        return fixtures::writeHome((s_folder / name).string(), options);
    }

    // Writes an encrypted database with the fixture's password named `name` in the suite's folder,
    // made by `statements` alone, and returns its path.
    static std::filesystem::path writeHandMadeDatabase(const std::string &name,
                                                       const std::vector<std::string> &statements)
    {
        const std::filesystem::path path = s_folder / name;
        fixtures::createEncryptedDatabase(path.string(), fixtures::kDefaultPassword, statements);
        return path;
    }

    // A database object over `live` with the fixture's password, its snapshots in the suite's folder.
    static std::shared_ptr<MoneyMoneyDatabase> open(const std::filesystem::path &live,
                                                    AccountAccess access = AccountAccess::all())
    {
        return openDatabase(live, s_folder / "snapshots", std::move(access));
    }
    static AccountAccess sharing(std::set<std::string> uuids) { return sharingOnly(std::move(uuids)); }

    static inline std::filesystem::path s_folder;

private:
    static inline std::unique_ptr<TemporaryFolder> s_temporary;
};

} // namespace quillbrook::support
