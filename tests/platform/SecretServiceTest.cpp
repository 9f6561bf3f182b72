// How the keyring's session bus is found when the environment does not name it, as with servers
// that MCP client apps start with a reduced environment.

#include "platform/SecretService.h"

#include "support/PrivateKeyring.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::PrivateKeyring;
using support::ScopedEnvironment;

// The uid and gid given to run folders and sockets in the cases only the superuser runs.
constexpr uid_t otherUser = 65534;

// A Unix socket file at `path`, bound but never listening: enough for what is checked here.
void bindSocket(const fs::path &path)
{
    // SOCK_CLOEXEC keeps the descriptor out of child processes. Closing it leaves the socket file
    // on disk, and that file is what the look-up inspects.
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed-size array that must also hold the terminating null, so the path has to
    // be strictly shorter than it; otherwise the strcpy below would overrun it.
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
        << std::strerror(errno);
    close(descriptor);
}

// Every test starts with neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR set, and both are
// restored when the fixture is destroyed. runUser is the base passed to the look-up, and runFolder
// is this user's per-uid folder inside it.
class SecretServiceTest : public testing::Test {
protected:
    // Socket paths are short: keep the folder name short as well.
    support::TemporaryFolder folder{"qbbus", "/tmp"};
    // Members are built in declaration order, so folder must stay above root or root would read a
    // folder not yet made.
    fs::path root = folder.path();
    std::string runUser = (root / "run-user").string();
    fs::path runFolder = root / "run-user" / std::to_string(geteuid());
    ScopedEnvironment noAddress{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    ScopedEnvironment noRuntime{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(SecretServiceTest, ASetAddressIsUsedAsItIs)
{
    fs::create_directories(runFolder);
    bindSocket(runFolder / "bus");
    // Any non-empty value comes back unchanged, without checking that it can be reached or that it
    // is a unix address, even though a socket waits in runFolder.
    for (const std::string address : {"unix:path=/nonexistent/bus", "unix:abstract=elsewhere,guid=00ff", "tcp:x"}) {
        ScopedEnvironment set("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(sessionBusAddress(runUser), address);
    }
    // An empty variable names no bus.
    ScopedEnvironment empty("DBUS_SESSION_BUS_ADDRESS", "");
    // An empty value falls through to the run-folder search, which gives
    // unix:path=<root>/run-user/<uid>/bus.
    EXPECT_EQ(sessionBusAddress(runUser), "unix:path=" + (runFolder / "bus").string());
}

TEST_F(SecretServiceTest, WithoutAnAddressTheBusInTheRuntimeFolderIsTakenOnlyWhenItIsTheUsersSocket)
{
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    fs::create_directories(runFolder);
    const std::string runtimeBus = "unix:path=" + (runtime / "bus").string();
    const std::string runUserBus = "unix:path=" + (runFolder / "bus").string();

    // Each case sets or unsets XDG_RUNTIME_DIR, plants a socket, file or link, and expects either
    // a unix:path address or none.
    struct Case {
        const char *name;
        std::optional<std::string> runtimeVariable;
        std::function<void()> plant; // in the folders, which start empty
        std::optional<std::string> expected;
        bool handsToAnotherUser = false; // only root can
    };
    const std::vector<Case> cases = {
        {"XDG_RUNTIME_DIR's bus", runtime.string(), [&] { bindSocket(runtime / "bus"); }, runtimeBus},
        {"a trailing slash changes nothing", runtime.string() + "/", [&] { bindSocket(runtime / "bus"); },
         runtimeBus},
        // The runtime folder is the one the variable names; a bus elsewhere is not looked for.
        {"XDG_RUNTIME_DIR without a bus", runtime.string(), [&] { bindSocket(runFolder / "bus"); }, std::nullopt},
        {"no XDG_RUNTIME_DIR: the user's run folder", std::nullopt, [&] { bindSocket(runFolder / "bus"); },
         runUserBus},
        {"a relative XDG_RUNTIME_DIR counts as none", "runtime", [&] { bindSocket(runFolder / "bus"); },
         runUserBus},
        {"a run folder that is a link", std::nullopt,
         [&] {
             // The run folder itself becomes a link to a folder that holds a real socket; the link
             // must not be followed.
             fs::remove(runFolder);
             fs::create_directory_symlink(runtime, runFolder);
             bindSocket(runtime / "bus");
         },
         std::nullopt},
        {"a run folder of another user", std::nullopt,
         [&] {
             // The socket is bound first, as the test user, so that only the folder changes hands.
             bindSocket(runFolder / "bus");
             ASSERT_EQ(chown(runFolder.c_str(), otherUser, otherUser), 0);
         },
         std::nullopt, true},
        {"a bus socket of another user", std::nullopt,
         [&] {
             bindSocket(runFolder / "bus");
             // Only the socket's owner changes; the folder stays the test user's.
             ASSERT_EQ(lchown((runFolder / "bus").c_str(), otherUser, otherUser), 0);
         },
         std::nullopt, true},
        {"a file named bus", std::nullopt, [&] { std::ofstream(runFolder / "bus") << "x"; }, std::nullopt},
        {"a link to the user's socket", std::nullopt,
         [&] {
             // A real socket of the user's own, reached through a link named bus, is still
             // refused: only a socket itself at that path is taken.
             bindSocket(runtime / "bus");
             fs::create_symlink(runtime / "bus", runFolder / "bus");
         },
         std::nullopt},
        {"no bus at all", std::nullopt, [] {}, std::nullopt},
    };
    // Superuser-only cases are skipped for other users. Each case starts from empty runtime and
    // run folders, and the ScopedEnvironment puts XDG_RUNTIME_DIR back at the end of each round.
    for (const Case &test : cases) {
        if (test.handsToAnotherUser && geteuid() != 0)
            continue;
        SCOPED_TRACE(test.name);
        fs::remove_all(runtime);
        fs::remove_all(runFolder);
        fs::create_directories(runtime);
        fs::create_directories(runFolder);
        // The mode is set explicitly so that it does not depend on the umask.
        chmod(runFolder.c_str(), 0700);
        ScopedEnvironment variable("XDG_RUNTIME_DIR", test.runtimeVariable);
        test.plant();
        EXPECT_EQ(sessionBusAddress(runUser), test.expected);
    }
}

TEST_F(SecretServiceTest, AdoptingTheBusInTheUsersRunFolderReachesTheKeyringAndChangesNothingElse)
{
    fs::create_directories(runFolder);
    chmod(runFolder.c_str(), 0700);
    // The keyring listens at the run folder's bus path. With the variable unset, the run-folder
    // search is the only way to reach it.
    PrivateKeyring keyring(PrivateKeyring::Service::gnomeKeyring, (runFolder / "bus").string());
    keyring.store("found by its place");
    // The keyring sets the variable for this process; the look-up must do without it.
    ScopedEnvironment unset("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // Before adoption no address is set, and the look-up must report the bus as unreached rather
    // than try some default of its own.
    const SecretLookup before = lookupSecret(PrivateKeyring::moneyMoneyItem(), 10s);
    EXPECT_FALSE(before.busReached) << "no address, no guess of glib's own";

    // A snapshot of environ. After adoption it must equal this plus exactly the one new variable.
    // Both lists are sorted because entries may change order.
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    adoptSessionBus(runUser);
    const char *adopted = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(std::string(adopted), "unix:path=" + (runFolder / "bus").string());
    environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + adopted);
    std::vector<std::string> after;
    for (char **entry = environ; *entry; ++entry)
        after.emplace_back(*entry);
    std::sort(environment.begin(), environment.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, environment);

    const SecretLookup found = lookupSecret(PrivateKeyring::moneyMoneyItem(), 10s);
    EXPECT_TRUE(found.busReached);
    EXPECT_EQ(found.secret, "found by its place");

    // Reached, but no such item: that is no unreachable keyring.
    const SecretLookup missing = lookupSecret({{"service", "Nobody"}}, 10s);
    EXPECT_TRUE(missing.busReached);
    EXPECT_EQ(missing.secret, std::nullopt);

    // A set address is never replaced.
    ScopedEnvironment set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // With an address already set, adoption must keep it, even one that points nowhere.
    adoptSessionBus(runUser);
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/bus");
}

TEST_F(SecretServiceTest, NoBusToBeFoundOrReachedIsToldApartFromAMissingItem)
{
    fs::create_directories(runFolder);
    struct Case {
        const char *name;
        std::optional<std::string> address;
        std::function<void()> plant;
    };
    // A missing address, a path with no socket, a socket that is bound but not listening, and a
    // malformed address must all come out as an unreached bus, not as a missing item.
    const std::vector<Case> cases = {
        {"no address and no bus", std::nullopt, [] {}},
        {"an address where nobody listens", "unix:path=" + (root / "gone").string(), [] {}},
        {"a bus socket in the run folder that nobody listens on", std::nullopt,
         [&] { bindSocket(runFolder / "bus"); }},
        {"an address glib cannot use", "nonsense", [] {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The previous round's socket is removed, so only this case's plant is present.
        fs::remove(runFolder / "bus");
        ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", test.address);
        test.plant();
        // Adoption runs before the look-up, so in the third case the non-listening socket really
        // is adopted and then fails to connect.
        adoptSessionBus(runUser);
        // The shorter timeout bounds each failing look-up.
        const SecretLookup found = lookupSecret(PrivateKeyring::moneyMoneyItem(), 5s);
        EXPECT_FALSE(found.busReached);
        EXPECT_EQ(found.secret, std::nullopt);
    }
}

} // namespace
} // namespace quillbrook::platform
