// The service-manager layer in this process, with the fake systemctl first on PATH: how it reads
// the registration, how it treats a systemctl that hangs or is missing, and the unit texts.

#include "platform/AgentService.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quillbrook::platform {
namespace {

namespace fs = std::filesystem;
using Status = AgentService::Status;

// Fields are built in declaration order, so fakeBin exists before PATH is prefixed with it; both
// variables are changed for this whole test process until the fixture ends.
class AgentServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(fakeBin);
        fs::create_directories(state);
        fs::copy_file(std::string(QUILLBROOK_TEST_SOURCE_DIR) + "/app/tools/fake-systemctl", fakeBin / "systemctl");
        fs::permissions(fakeBin / "systemctl", fs::perms(0755));
    }

    void setState(const std::string &name, const std::string &contents = {}) const
    {
        std::ofstream(state / name) << contents;
    }

    // Each call builds a fresh service for the folder "app" and the units folder, with a 10-second
    // systemctl timeout unless a test gives a shorter one.
    AgentService service(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return AgentService((folder.path() / "app").string(), folder.path() / "units", timeout);
    }

    support::TemporaryFolder folder{"quillbrook-service"};
    fs::path fakeBin = folder.path() / "bin";
    fs::path state = folder.path() / "state";
    support::ScopedEnvironment path{"PATH", fakeBin.string() + ":" + std::getenv("PATH")};
    support::ScopedEnvironment fakeState{"FAKE_SYSTEMCTL_STATE", state.string()};
};

TEST_F(AgentServiceTest, StatusAsksWhetherAManagerRunsBeforeWhetherTheSocketIsEnabled)
{
    struct Case {
        const char *system;
        bool enabled;
        Status status;
    };
    // status checks the manager before the socket: an offline manager gives notFound even when the
    // enabled flag file is present.
    const std::vector<Case> cases = {
        {"running", true, Status::enabled},
        {"degraded", true, Status::enabled},
        {"running", false, Status::notRegistered},
        // Without a manager systemctl still links units and calls them enabled.
        {"offline", true, Status::notFound},
        {"offline", false, Status::notFound},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(std::string(testCase.system) + (testCase.enabled ? ", enabled" : ""));
        setState("system", std::string(testCase.system) + "\n");
        // The enabled flag is cleared per case, since setState only creates files.
        fs::remove(state / "enabled");
        if (testCase.enabled)
            setState("enabled");
        EXPECT_EQ(service().status(), testCase.status);
    }
}

TEST_F(AgentServiceTest, ASystemctlThatHangsIsKilledAndAMissingOneMeansNoManager)
{
    // daemon-reload is made to hang 30 seconds against a 300 ms timeout; finishing well under 20
    // seconds shows the child was cut short, not waited out.
    setState("delay-daemon-reload", "30");
    const auto started = std::chrono::steady_clock::now();
    try {
        service(std::chrono::milliseconds(300)).registerService();
        ADD_FAILURE() << "a hanging daemon-reload passed";
    } catch (const AgentServiceError &error) {
        EXPECT_STREQ(error.what(), "systemctl --user daemon-reload did not finish in time.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    fs::remove_all(folder.path() / "units");
    // With PATH pointing at an empty folder no systemctl is found: status reports notFound,
    // registering throws, and no unit folder is created.
    const support::ScopedEnvironment nowhere{"PATH", (folder.path() / "empty").string()};
    EXPECT_EQ(service().status(), Status::notFound);
    EXPECT_THROW(service().registerService(), AgentServiceError);
    EXPECT_FALSE(fs::exists(folder.path() / "units"));
}

TEST_F(AgentServiceTest, ExecStartKeepsWhatSystemdTakesAndRefusesWhatItCannot)
{
    // The folder gets "/quillbrook" appended and is quoted; $, ;, non-ASCII letters and spaces
    // stay, % becomes %%.
    EXPECT_EQ(AgentService::serviceUnit("/opt/a$b;c/Zürich 50%"),
              "[Unit]\nDescription=Quillbrook background agent\n\n[Service]\nExecStart=\"/opt/a$b;c/Zürich 50%%/quillbrook\" --agent\n");
    // A newline, DEL, a double quote, an apostrophe or a backslash in the folder makes serviceUnit
    // throw.
    for (const std::string folder : {"/opt/a\nb", "/opt/a\x7f", "/opt/\"q\"", "/opt/it's", "/opt/a\\b"})
        EXPECT_THROW(AgentService::serviceUnit(folder), AgentServiceError) << folder;
}

} // namespace
} // namespace quillbrook::platform
